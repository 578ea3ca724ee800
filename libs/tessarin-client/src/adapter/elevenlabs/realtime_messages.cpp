#include "tessarin-client/adapter/elevenlabs/realtime_messages.hpp"

namespace tessarin_client::elevenlabs {

std::expected<ElevenLabsMessage, json::Error> read_elevenlabs_message(std::string_view text) {
  return json::from_text<ElevenLabsMessage>(text);
}

}  // namespace tessarin_client::elevenlabs
