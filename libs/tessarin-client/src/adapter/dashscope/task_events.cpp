#include "tessarin-client/adapter/dashscope/task_events.hpp"

namespace tessarin_client::dashscope {

std::expected<TaskEvent, json::Error> decode_task_event(std::string_view text) {
  return json::from_text<TaskEvent>(text);
}

}  // namespace tessarin_client::dashscope
