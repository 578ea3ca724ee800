#pragma once
// Why live transcription of a session is degraded. Its text form is compact JSON tagged by "type":
//   {"type":"authentication_failed","provider":"..."}   {"type":"upstream_unavailable","message":"..."}
//   {"type":"connection_timeout"}   {"type":"provider_configuration","provider":"...","message":"..."}
//   {"type":"stream_error","message":"..."}
#include <optional>
#include <string>
#include <string_view>

namespace listener_core {

struct DegradedError {
  enum class Kind { AuthenticationFailed, UpstreamUnavailable, ConnectionTimeout, ProviderConfiguration, StreamError };
  Kind kind = Kind::StreamError;
  std::string provider;  // AuthenticationFailed, ProviderConfiguration
  std::string message;   // UpstreamUnavailable, ProviderConfiguration, StreamError

  static DegradedError stream_error(std::string message) { return {Kind::StreamError, {}, std::move(message)}; }
  static DegradedError upstream_unavailable(std::string message) {
    return {Kind::UpstreamUnavailable, {}, std::move(message)};
  }

  // Upstream, timeout and stream errors are retried; the others wait for new credentials.
  bool is_retried() const;
  std::string to_json() const;
  static std::optional<DegradedError> from_json(std::string_view text);
  friend bool operator==(const DegradedError&, const DegradedError&) = default;
};

// The listener's stop reason as a DegradedError: its JSON form, else a stream error with the text.
DegradedError degraded_error_from_reason(const std::optional<std::string>& reason);

}  // namespace listener_core
