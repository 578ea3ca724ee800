#include "tessarin-client/error.hpp"

#include <ostream>


namespace tessarin_client {

std::string SttClientError::to_string() const {
  switch (kind) {
    case Kind::AudioProcessing: return "audio processing error: " + message;
    case Kind::ProviderFailure: return "provider failure: " + message;
    case Kind::ProviderConfiguration:
      return "invalid realtime endpoint configuration for " + provider + ": " + message;
    case Kind::Http:
    case Kind::HttpMiddleware:
    case Kind::Task: return message;
    case Kind::UnexpectedStatus:
      return "unexpected response status " + status_with_reason(status.value_or(0)) + ": " + body;
    case Kind::WebSocket: return "websocket error: " + message;
  }
  return message;
}

}  // namespace tessarin_client
