#include "tessarin-client/error.hpp"

#include <ostream>

#include "json/error.hpp"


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

std::string SttClientError::debug_string() const {
  switch (kind) {
    case Kind::AudioProcessing: return "AudioProcessing(" + json::quoted_text(message) + ")";
    case Kind::ProviderFailure:
      return "ProviderFailure { message: " + json::quoted_text(message) + ", retryable: " + (retryable ? "true" : "false") +
             ", status: " + (status ? "Some(" + std::to_string(*status) + ")" : std::string("None")) + " }";
    case Kind::ProviderConfiguration:
      return "ProviderConfiguration { provider: " + json::quoted_text(provider) + ", message: " + json::quoted_text(message) + " }";
    case Kind::Http: return "Http(" + json::quoted_text(message) + ")";
    case Kind::HttpMiddleware: return "HttpMiddleware(" + json::quoted_text(message) + ")";
    case Kind::Task: return "Task(" + json::quoted_text(message) + ")";
    case Kind::UnexpectedStatus:
      return "UnexpectedStatus { status: " + std::to_string(status.value_or(0)) + ", body: " + json::quoted_text(body) + " }";
    case Kind::WebSocket: return "WebSocket(" + json::quoted_text(message) + ")";
  }
  return message;
}

}  // namespace tessarin_client
