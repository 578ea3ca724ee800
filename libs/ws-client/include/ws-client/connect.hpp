#pragma once
// Opening the websocket of one live connection: the upgrade with a per-attempt deadline and fixed-delay
// retries (ws_connect_with_retry), then the optional session acknowledgement, the detached send loop and
// the response stream (ws_open_stream).
//
// wss verifies the certificate chain against the system roots and the host name, with SNI; a
// certificate failure is not retried. Requests reach the log only in redacted form.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/mpsc.hpp"
#include "ws-client/connection_request.hpp"
#include "ws-client/duplex_loop.hpp"
#include "ws-client/error.hpp"
#include "ws-client/item_stream.hpp"
#include "ws-client/socket.hpp"

namespace ws_client {

inline constexpr std::string_view default_user_agent = "ws-client/0.1.0";

// The socket side of a live client configuration.
struct SocketConfig {
  ConnectionRequest request;
  std::optional<KeepAlive> keep_alive;
  RetryPolicy retry;
  std::string session_ack_field = "type";
  std::optional<std::string> session_ack_value;  // absent: no acknowledgement is awaited
  OnRetry on_retry;
};

struct UpgradeResponse {
  std::uint16_t status = 101;
  HeaderList headers;
};

// An open socket: its two halves over one connection, the upgrade's answer, and what its peer must not
// echo (request_secrets of the request).
struct OpenSocket {
  std::shared_ptr<WsSink> sink;
  std::shared_ptr<WsSource> source;
  UpgradeResponse response;
  std::vector<std::string> secrets;
};

// One attempt (numbered `attempt` of `max_attempts`), under the policy's connect timeout. A refused
// upgrade's texts are redacted (request_secrets) before they are logged or returned.
async::Task<std::expected<OpenSocket, WsClientError>> connect_once(const ConnectionRequest& request,
                                                                   const RetryPolicy& policy,
                                                                   std::uint64_t attempt,
                                                                   std::uint64_t max_attempts);

async::Task<std::expected<OpenSocket, WsClientError>> ws_connect_with_retry(ConnectionRequest request,
                                                                            RetryPolicy policy, OnRetry on_retry);

// What the caller keeps of an open stream: asks the send loop to finalize.
class WsHandle {
 public:
  explicit WsHandle(async::MpscSender<FinalizeRequest> commands) : commands_(std::move(commands)) {}
  // Never waits; once the send loop has ended the request is dropped.
  void finalize(FinalizeRequest request) const { (void)commands_.try_send(std::move(request)); }

 private:
  async::MpscSender<FinalizeRequest> commands_;
};

struct WsStream {
  WsItemStream responses;
  WsHandle handle;
};

// Connects, awaits the acknowledgement when the configuration names one (10 s), starts the send loop
// over `outgoing` and returns the response stream and the handle. On failure nothing is left running
// and `outgoing` is dropped (its producers see a closed channel).
async::Task<std::expected<WsStream, WsClientError>> ws_open_stream(SocketConfig config,
                                                                   std::optional<Message> initial_message,
                                                                   std::unique_ptr<OutgoingStream> outgoing);

// Starts the send loop and builds the response stream over an open socket (the last steps of
// ws_open_stream, for callers that connect and acknowledge themselves).
WsStream start_stream(OpenSocket socket, std::optional<Message> initial_message, std::optional<KeepAlive> keep_alive,
                      std::unique_ptr<OutgoingStream> outgoing);

}  // namespace ws_client
