#include "tessarin-client/adapter/mistral/realtime_events.hpp"

namespace tessarin_client::mistral {

std::expected<MistralEvent, json::Error> read_mistral_event(std::string_view text) {
  return json::from_text<MistralEvent>(text);
}

}  // namespace tessarin_client::mistral
