#pragma once
// The socket configuration of one live connection: the request, the retry policy (the caller's, or
// 3 attempts of 5 s with 750 ms between them), the provider's keep-alive frame every 5 s of silence,
// and the session acknowledgement the provider sends before it takes audio.
#include <chrono>
#include <optional>
#include <string>

#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-client/live_frames.hpp"
#include "ws-client/connect.hpp"

namespace tessarin_client {

// The listener's policy: one attempt of 4 s; the listener retries on its own schedule.
inline constexpr ws_client::RetryPolicy kListenerRetryPolicy{1, std::chrono::seconds(4), std::chrono::seconds(1)};

struct SessionAckRule {
  std::string field = "type";
  std::optional<std::string> expected;  // absent: no acknowledgement
};

// ("type", "session.configured") for nari, ("status", "auth") for wisprflow, ("/header/event",
// "task-started") for DashScope's task protocol; none for the others.
SessionAckRule session_ack_rule(AdapterKind kind, bool dashscope_task_protocol = false);

ws_client::SocketConfig live_client_config(AdapterKind kind, LiveProtocol protocol, bool dashscope_task_protocol,
                                           const ws_client::ConnectionRequest& request,
                                           std::optional<ws_client::RetryPolicy> retry = std::nullopt);

}  // namespace tessarin_client
