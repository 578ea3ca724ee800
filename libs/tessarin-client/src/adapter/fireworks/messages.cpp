#include "tessarin-client/adapter/fireworks/messages.hpp"

namespace tessarin_client::fireworks {

std::expected<FireworksMessage, json::Error> decode_fireworks_message(std::string_view text) {
  return json::from_text<FireworksMessage>(text);
}

std::expected<FireworksBatchResponse, json::Error> decode_fireworks_batch_response(std::string_view body) {
  return json::from_text<FireworksBatchResponse>(body);
}

}  // namespace tessarin_client::fireworks
