#include "tessarin-client/live_config.hpp"

namespace tessarin_client {

SessionAckRule session_ack_rule(AdapterKind kind, bool dashscope_task_protocol) {
  switch (kind) {
    case AdapterKind::nari: return {"type", "session.configured"};
    case AdapterKind::wisprflow: return {"status", "auth"};
    case AdapterKind::dashscope:
      if (dashscope_task_protocol) return {"/header/event", "task-started"};
      return {};
    default: return {};
  }
}

ws_client::SocketConfig live_client_config(AdapterKind kind, LiveProtocol protocol, bool dashscope_task_protocol,
                                           const ws_client::ConnectionRequest& request,
                                           std::optional<ws_client::RetryPolicy> retry) {
  ws_client::SocketConfig config;
  config.request = request;
  config.retry = retry.value_or(ws_client::RetryPolicy{});
  if (auto keep_alive = keep_alive_message(kind, protocol)) {
    config.keep_alive = ws_client::KeepAlive{std::move(*keep_alive), std::chrono::seconds(5)};
  }
  auto ack = session_ack_rule(kind, dashscope_task_protocol);
  config.session_ack_field = std::move(ack.field);
  config.session_ack_value = std::move(ack.expected);
  return config;
}

}  // namespace tessarin_client
