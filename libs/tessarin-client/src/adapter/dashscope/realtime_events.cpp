#include "tessarin-client/adapter/dashscope/realtime_events.hpp"

namespace tessarin_client::dashscope {

std::expected<DashScopeEvent, json::Error> read_dashscope_event(std::string_view text) {
  return json::from_text<DashScopeEvent>(text);
}

}  // namespace tessarin_client::dashscope
