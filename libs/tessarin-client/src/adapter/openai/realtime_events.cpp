#include "tessarin-client/adapter/openai/realtime_events.hpp"

namespace tessarin_client::openai {

std::expected<ServerEvent, json::Error> read_server_event(std::string_view text) {
  return json::from_text<ServerEvent>(text);
}

}  // namespace tessarin_client::openai
