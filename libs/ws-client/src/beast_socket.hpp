#pragma once
// The Beast websocket under the socket client: one connection on its own strand, shared by the send
// half and the read half (Beast allows one read and one write in flight at once).
#include <memory>
#include <string>

#include "ws-client/connect.hpp"

namespace ws_client::detail {

class Connection : public WsSink, public WsSource {
 public:
  // Resolves, connects, runs TLS for wss (chain and host name verified, SNI) and the upgrade with
  // `headers`. abort() makes a pending connect fail at once.
  virtual async::Task<std::expected<UpgradeResponse, TransportError>> connect(HeaderList headers) = 0;
};

// A connection for a checked request URI that reads messages of at most `read_message_limit` bytes;
// the reason when the URI gives no host and port.
std::expected<std::shared_ptr<Connection>, std::string> make_beast_connection(async::Executor executor,
                                                                             std::string_view uri,
                                                                             std::size_t read_message_limit);

}  // namespace ws_client::detail
