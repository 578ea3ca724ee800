#pragma once
// Restart counting in fixed windows and spawn retries with doubling waits.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <actor/spawn_error.hpp>
#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>

namespace listener_core {

using namespace std::chrono_literals;

struct RestartPolicy {
  async::Duration window;
  std::optional<async::Duration> reset_after;
  std::uint32_t max_restarts;
};

inline constexpr RestartPolicy SOURCE_RESTART_POLICY{22s, 30s, 3};
inline constexpr RestartPolicy RECORDER_RESTART_POLICY{15s, 30s, 3};

// A fixed window: it starts at creation, at a quiet reset, or at the first restart after the previous
// window has passed; every restart until then counts against the same maximum.
struct RestartTracker {
  async::TimePoint window_start = async::Clock::global().now();
  std::uint32_t count = 0;
};

// Counts one restart (a refused one stays counted); true when it is allowed.
bool restart_window_record(RestartTracker& tracker, const RestartPolicy& policy);
// A fresh window once more than `reset_after` has passed since the window start.
void restart_window_reset_if_quiet(RestartTracker& tracker, const RestartPolicy& policy);
void restart_window_reset(RestartTracker& tracker);

struct SpawnRetryPolicy {
  async::Duration base_delay;
  std::uint32_t max_attempts;
};
inline constexpr SpawnRetryPolicy SPAWN_RETRY_POLICY{100ms, 3};

inline constexpr std::string_view kRetryTarget = "supervisor::retry";

// Waits base_delay × 2^i before attempt i (the first included), logs each outcome, and gives the
// first reference made or none after the last failure.
template <class T>
async::Task<std::optional<T>> spawn_with_retry(SpawnRetryPolicy policy,
                                               std::function<async::Task<std::expected<T, actor::SpawnError>>()> attempt) {
  for (std::uint32_t i = 0; i < policy.max_attempts; ++i) {
    co_await async::sleep(policy.base_delay * (1LL << i));
    auto made = co_await attempt();
    if (made) {
      base::log::info(kRetryTarget, "spawn_retry_succeeded", {{"attempt", i}});
      co_return std::move(*made);
    }
    base::log::warn(kRetryTarget, "spawn_retry_failed", {{"attempt", i}, {"error", made.error().to_string()}});
  }
  co_return std::nullopt;
}

}  // namespace listener_core
