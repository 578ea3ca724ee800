#pragma once
// The speech-to-text client's error. Its texts are the ones users and logs see.
#include "ws-client/error.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tessarin_client {

struct SttClientError {
  enum class Kind {
    AudioProcessing,        // "audio processing error: " + message
    ProviderFailure,        // "provider failure: " + message
    ProviderConfiguration,  // "invalid realtime endpoint configuration for " + provider + ": " + message
    Http,                   // the HTTP client error's own text (message)
    HttpMiddleware,         // the request layer's own text (message)
    Task,                   // the failed background task's own text (message)
    UnexpectedStatus,       // "unexpected response status " + status + ": " + body
    WebSocket,              // "websocket error: " + message
  };
  Kind kind = Kind::ProviderFailure;
  std::string message;
  std::string provider;             // ProviderConfiguration
  bool retryable = false;           // ProviderFailure
  std::optional<std::uint16_t> status;  // ProviderFailure (optional), UnexpectedStatus
  std::string body;                 // UnexpectedStatus

  static SttClientError provider_configuration(std::string provider, std::string message) {
    return {Kind::ProviderConfiguration, std::move(message), std::move(provider)};
  }
  static SttClientError unexpected_status(std::uint16_t status, std::string body) {
    SttClientError e{Kind::UnexpectedStatus};
    e.status = status;
    e.body = std::move(body);
    return e;
  }

  std::string to_string() const;
  // The variant and its fields, e.g. `UnexpectedStatus { status: 401, body: "no" }` or
  // `AudioProcessing("missing")`, texts quoted and escaped. Holds no request header or key.
  std::string debug_string() const;
};

// "404 Not Found"; a code without a standard reason reads "<code> <unknown status code>".
using ws_client::status_with_reason;

}  // namespace tessarin_client
