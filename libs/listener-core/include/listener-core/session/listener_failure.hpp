#pragma once
// What happens when a session's listener cannot run: on an on-device live engine the session stops;
// otherwise it goes on degraded and the listener is retried after 2, 5, 10, 20 and then every 30 s,
// each with a jitter of up to a fifth that depends only on the session id and the attempt.
//
// A listener that starts and then fails soon after continues the streak of failures: the schedule
// starts again at 2 s only after a listener that ran for kListenerSteadyRun. A provider that takes
// every upgrade and then drops (or floods) the connection is thus retried ever more slowly, up to every
// 30 s, not every 2 s for the rest of the session.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <actor/spawn_error.hpp>

#include "listener-core/session/degraded.hpp"
#include "listener-core/session/supervisor.hpp"

namespace listener_core {

inline constexpr async::Duration kRetryAfterCap = 30s;
inline constexpr async::Duration kListenerSteadyRun = 30s;

bool is_on_device_live_engine(std::string_view model, std::string_view base_url);
std::string upstream_unavailable_message(std::string_view base_url);
DegradedError degraded_error_from_spawn_error(const SessionSupervisorState& state, const actor::SpawnError& error);
std::optional<async::Duration> retry_after_of(const actor::SpawnError& error);

// The final delay of retry `attempt_index` (attempts scheduled before it), in milliseconds.
std::uint64_t listener_retry_delay_ms(std::string_view session_id, std::uint64_t attempt_index,
                                      std::optional<async::Duration> retry_after);

// The running listener has ended: its slot is emptied, and the streak of failures ends when it had
// run for kListenerSteadyRun.
void forget_ended_listener(SessionSupervisorState& state);

async::Task<void> handle_listener_failure(SupervisorRef self, SessionSupervisorState& state, DegradedError error,
                                          std::optional<async::Duration> retry_after);
void listener_retry_delay(const SupervisorRef& self, SessionSupervisorState& state,
                          std::optional<async::Duration> retry_after);
async::Task<void> on_listener_reconnected(SupervisorRef self, SessionSupervisorState& state);

}  // namespace listener_core
