#pragma once
// The response stream of one open socket: the only reader. It yields the text of each provider text
// message, or one error (a read error as Connection, a close other than 1000 as RemoteClosed, or the
// send loop's error) after which it ends. It reads the socket first, so a text that has arrived comes
// before an error queued at the same moment. When it ends (or is dropped after its first poll) it fires
// the end signal the send loop waits for. Its error's texts (a close reason above all) come redacted of
// the connection's secrets; the texts of messages come as the peer sent them, and a parser that turns
// one into an error text redacts it with `secrets()`.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/mpsc.hpp"
#include "async/oneshot.hpp"
#include "ws-client/duplex_loop.hpp"
#include "ws-client/error.hpp"
#include "ws-client/socket.hpp"

namespace ws_client {

class WsItemStream {
 public:
  using Item = std::expected<std::string, WsClientError>;

  WsItemStream(std::shared_ptr<WsSource> source, async::MpscReceiver<WsClientError> errors,
               async::OneshotSender<EndSignal> end_signal, std::vector<std::string> secrets = {});
  WsItemStream(WsItemStream&&) noexcept;
  WsItemStream& operator=(WsItemStream&&) noexcept;
  ~WsItemStream();

  // The next item; nullopt once the stream has ended (and on every later call). Reads nothing until
  // first called.
  async::Task<std::optional<Item>> next();

  // What the peer must not echo (request_secrets of the connection's request).
  const std::vector<std::string>& secrets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ws_client
