#include "tessarin-client/adapter/gladia/live_messages.hpp"

namespace tessarin_client::gladia {

std::expected<GladiaMessage, json::Error> read_gladia_message(std::string_view text) {
  return json::from_text<GladiaMessage>(text);
}

}  // namespace tessarin_client::gladia
