#pragma once
// Which degraded state a live transcription failure becomes: a failed connect or client build at the
// stream's start (as the listener's start error, with the provider's retry delay), an error response of
// the provider, and the fixed states of a running listener that stops itself. Texts that reach the
// user or the log never hold the API key and carry at most a bounded part of a provider's body.
#include <optional>
#include <string>
#include <string_view>

#include <listener-core/session/children.hpp>
#include <listener-core/session/degraded.hpp>
#include <tessarin-client/error.hpp>
#include <tessarin-interface/stream.hpp>
#include <ws-client/error.hpp>

namespace listener {

using listener_core::DegradedError;
using listener_core::ListenerInitError;

inline constexpr std::size_t kFailureTextLimit = 2048;

// `text` with every occurrence of `secret` replaced by "[redacted]", cut to at most 2048 bytes (on a
// character boundary) with " [truncated]" after a cut.
std::string bounded_redacted(std::string_view text, std::string_view secret);

// `provider`: the lower-case id of the adapter chosen for the session's base URL.
ListenerInitError init_error_from_connect_failure(std::string_view provider, const ws_client::WsClientError& error,
                                                  std::string_view api_key);
ListenerInitError init_error_from_client_build_failure(const tessarin_client::SttClientError& error,
                                                       std::string_view api_key);
DegradedError degraded_from_provider_error(const tessarin_interface::ErrorResponse& error);

// The running listener's own ends.
inline DegradedError stalled() { return {DegradedError::Kind::ConnectionTimeout, {}, {}}; }
inline DegradedError stream_timed_out() { return {DegradedError::Kind::ConnectionTimeout, {}, {}}; }
inline DegradedError stream_ended() { return DegradedError::upstream_unavailable("stream ended"); }
inline DegradedError stream_failed(std::string debug_text) { return DegradedError::stream_error(std::move(debug_text)); }
inline DegradedError audio_channel_lost() { return DegradedError::stream_error("listener audio channel unavailable"); }

}  // namespace listener
