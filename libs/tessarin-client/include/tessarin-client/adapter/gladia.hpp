#pragma once
// Gladia's live adapter, connect-time half: a session is opened over HTTPS before the socket, and
// the reply names the session's socket URL. A process-wide registry remembers each session's
// channel count for the response parser.
#include <chrono>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::gladia {

// Limits of the session request (settings): a stalled host or an oversized reply is a transport
// failure, and the connection falls back to the default socket URL.
struct SessionOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  std::size_t max_reply_bytes = 64 * 1024;
  std::optional<std::string> ca_file;  // trusted CAs instead of the system's (tests)
};
SessionOptions session_options();
void set_session_options(SessionOptions options);

// The session request body, compact, keys in Gladia's order.
std::string session_request_body(const tessarin_interface::ListenParams& params, std::uint8_t channels);

// The session reply: a session, or a rejection with its message.
struct InitSession {
  std::string id;
  std::string url;
};
constexpr auto json_schema(json::tag<InitSession>) {
  return json::record<InitSession>("Success", json::field("id", &InitSession::id),
                                   json::field("url", &InitSession::url));
}
struct InitRejection {
  std::string message;
  std::vector<std::string> validation_errors;
};
constexpr auto json_schema(json::tag<InitRejection>) {
  return json::record<InitRejection>("Error", json::field("message", &InitRejection::message),
                                     json::field("validation_errors", &InitRejection::validation_errors)
                                         .or_default());
}
struct InitResponse : std::variant<InitSession, InitRejection> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<InitResponse>) {
  return json::untagged<InitResponse>("InitResponse", json::alternative<InitSession>(),
                                      json::alternative<InitRejection>());
}

// wss (ws for a local host) on the base's host and port, path "/v2/live", then the base's query
// pairs; an empty or unparsable base gives Gladia's default host.
Url gladia_build_ws_url(std::string_view tagged_base);
// https://<base host>[:port]/v2/live (http for a local host); Gladia's default host for an empty
// or unparsable base.
Url gladia_session_init_url(std::string_view tagged_base);

// The REST base of Gladia's file transcription: the base as given (path and query kept), or
// https://<Gladia's default host>/v2 for an empty base; "invalid_api_base" when it does not parse.
std::expected<Url, UrlError> gladia_api_base_url(std::string_view base);

// Opens a session: the house cloud's listen URL for a proxy or local base; none without a key;
// otherwise POSTs the session request and gives the socket URL a 2xx session reply names, when
// it is wss (or ws to a local host). Every failure gives none and is logged or reported; a task
// cancelled while the request is in flight stops with the request cancelled and logs nothing.
async::Task<std::optional<Url>> gladia_create_session(std::string tagged_base,
                                                      tessarin_interface::ListenParams params,
                                                      std::uint8_t channels,
                                                      std::optional<std::string> api_key);

// The session channel registry: at most 64 sessions, each kept at most one day.
inline constexpr std::size_t kMaxRegisteredSessions = 64;
void gladia_register_session_channels(std::string id, std::uint8_t channels);
// The registered count, or channel index + 1 (at least 1) for an unknown session.
std::uint8_t gladia_session_channel_count(std::string_view id, std::int32_t channel_index);
std::optional<std::uint8_t> gladia_take_session_channels(std::string_view id);
std::size_t gladia_registered_session_count();

// The end-of-audio frame: {"type":"stop_recording"}.
std::string gladia_finalize_message();

// One frame of a live session: a transcript (its channel count from the registry), the end of the
// session (taking its registry entry) or an error (removing the session it names) gives one
// result; everything else none. Never fails.
std::vector<tessarin_interface::StreamResponse> gladia_parse_response(std::string_view text);

class GladiaLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::gladia; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams&,
                   std::uint8_t) const override {
    return gladia_build_ws_url(tagged_base);
  }
  async::Task<std::optional<Url>> build_ws_url_with_api_key(std::string tagged_base,
                                                            tessarin_interface::ListenParams params,
                                                            std::uint8_t channels,
                                                            std::optional<std::string> api_key) const override {
    return gladia_create_session(std::move(tagged_base), std::move(params), channels, std::move(api_key));
  }
};

}  // namespace tessarin_client::gladia
