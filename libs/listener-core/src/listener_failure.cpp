#include "listener-core/session/listener_failure.hpp"

#include <algorithm>
#include <limits>

#include <boost/url.hpp>

#include <base/log.hpp>
#include <base/siphash.hpp>
#include <transcribe-speechanalyzer/response.hpp>

#include "listener-core/root/live_mode.hpp"
#include "listener-core/session/lifecycle.hpp"

namespace listener_core {

namespace {

void emit_active(SessionSupervisorState& state, std::optional<DegradedError> degraded) {
  const auto effective = state.listener_unavailable ? TranscriptionMode::batch : TranscriptionMode::live;
  state.args.runtime->runtime_emit_lifecycle(SessionActive{state.args.params.session_id, std::move(degraded),
                                                           state.requested_transcription_mode, effective});
}

// The base URL as the user may be shown it: no user information, no query (either may hold a key).
std::string without_credentials(std::string_view base_url) {
  auto parsed = boost::urls::parse_uri_reference(base_url);
  if (!parsed) return std::string(base_url.substr(0, base_url.find('?')));
  boost::urls::url url(*parsed);
  url.remove_userinfo();
  url.remove_query();
  return std::string(url.buffer());
}

}  // namespace

bool is_on_device_live_engine(std::string_view model, std::string_view base_url) {
  if (is_on_device_streaming_model(model) && is_local_base_url(base_url)) return true;
  return transcribe_speechanalyzer::apple_speech_model_for_base_url(base_url, model).has_value();
}

std::string upstream_unavailable_message(std::string_view base_url) {
  if (base_url.find("localhost") != std::string_view::npos || base_url.find("127.0.0.1") != std::string_view::npos) {
    return "Local transcription server is not running";
  }
  return "Cannot reach transcription server at " + without_credentials(base_url);
}

std::optional<async::Duration> retry_after_of(const actor::SpawnError& error) {
  if (!error.error) return std::nullopt;
  if (const auto* init = error.error->get<ListenerInitError>()) return init->retry_after;
  return std::nullopt;
}

DegradedError degraded_error_from_spawn_error(const SessionSupervisorState& state, const actor::SpawnError& error) {
  if (error.error) {
    if (const auto* init = error.error->get<ListenerInitError>(); init && init->degraded) {
      if (auto parsed = DegradedError::from_json(*init->degraded)) return *parsed;
    }
  }
  const auto& params = state.args.params;
  if (is_on_device_live_engine(params.model, params.base_url)) return DegradedError::stream_error(error.to_string());
  return DegradedError::upstream_unavailable(upstream_unavailable_message(params.base_url));
}

std::uint64_t listener_retry_delay_ms(std::string_view session_id, std::uint64_t attempt_index,
                                      std::optional<async::Duration> retry_after) {
  static constexpr std::array<std::uint64_t, 5> kBaseMs{2000, 5000, 10000, 20000, 30000};
  std::uint64_t delay = kBaseMs[std::min<std::uint64_t>(attempt_index, 4)];
  if (retry_after) {
    const auto capped = std::min(*retry_after, kRetryAfterCap);
    const auto capped_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(capped).count()));
    delay = std::max(delay, capped_ms);
  }
  std::string bytes(session_id);
  bytes.push_back(static_cast<char>(0xFF));
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((attempt_index >> (8 * i)) & 0xFF));
  const std::uint64_t hash = base::siphash(bytes, 0, 0, 1, 3);
  const std::uint64_t jitter = hash % (delay / 5 + 1);
  return delay > std::numeric_limits<std::uint64_t>::max() - jitter ? std::numeric_limits<std::uint64_t>::max()
                                                                    : delay + jitter;
}

void listener_retry_delay(const SupervisorRef& self, SessionSupervisorState& state,
                          std::optional<async::Duration> retry_after) {
  const std::uint64_t n = state.listener_retry_attempts;
  const auto final_ms = listener_retry_delay_ms(state.args.params.session_id, n, retry_after);
  state.listener_retry_attempts = n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
  const std::string retry_after_text =
      retry_after ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*retry_after).count()) + "ms"
                  : std::string("none");
  // Armed before it is logged: whoever reads the log may rely on the timer running from now.
  self.send_after(std::chrono::milliseconds(final_ms), RetryListener{});
  base::log::info(kSupervisorTarget, "listener_retry_scheduled",
                  {{kSessionIdField, state.args.params.session_id},
                   {"delay", final_ms},
                   {"retry_after", retry_after_text},
                   {"attempt", state.listener_retry_attempts}});
}

void forget_ended_listener(SessionSupervisorState& state) {
  state.listener.reset();
  if (async::Clock::global().now() - state.listener_started_at >= kListenerSteadyRun) state.listener_retry_attempts = 0;
}

async::Task<void> handle_listener_failure(SupervisorRef self, SessionSupervisorState& state, DegradedError error,
                                          std::optional<async::Duration> retry_after) {
  const auto& params = state.args.params;
  if (is_on_device_live_engine(params.model, params.base_url)) {
    base::log::warn(kSupervisorTarget, "listener_failed_stopping_session", {{kSessionIdField, params.session_id}});
    emit_active(state, error);
    state.stopping = true;
    co_await stop_children_in_order(state, "listener_failure");
    self.stop(error.to_json());
    co_return;
  }
  state.listener.reset();
  state.listener_unavailable = true;
  state.live_transcription_active = false;
  attach_listener_to_source(state);
  emit_active(state, error);
  if (error.is_retried()) listener_retry_delay(self, state, retry_after);
}

async::Task<void> on_listener_reconnected(SupervisorRef self, SessionSupervisorState& state) {
  if (state.stopping || state.listener || state.requested_transcription_mode != TranscriptionMode::live ||
      !state.listener_unavailable) {
    co_return;
  }
  const double replayed = co_await prepare_source_refresh(state);
  const double elapsed = std::chrono::duration<double>(async::Clock::global().now() - state.args.started).count();
  const double offset = std::max(0.0, elapsed - replayed);
  auto listener = co_await spawn_listener(self, state, offset);
  if (listener) {
    base::log::info(kSupervisorTarget, "listener_reconnected",
                    {{kSessionIdField, state.args.params.session_id}, {"attempts", state.listener_retry_attempts}});
    state.listener = std::move(*listener);
    state.listener_started_at = async::Clock::global().now();
    state.listener_unavailable = false;
    state.live_transcription_active = true;
    attach_listener_to_source(state);
    emit_active(state, std::nullopt);
    co_return;
  }
  base::log::warn(kSupervisorTarget, "listener_retry_failed",
                  {{kSessionIdField, state.args.params.session_id}, {"error", listener.error().to_string()}});
  auto retry_after = retry_after_of(listener.error());
  auto error = degraded_error_from_spawn_error(state, listener.error());
  co_await handle_listener_failure(self, state, std::move(error), retry_after);
}

}  // namespace listener_core
