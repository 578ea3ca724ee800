#pragma once
// The clock every sleep, timer and timeout of the project goes through. It follows the steady clock until
// a test pauses it; paused, it stands still except when advanced, so code with long retries is tested in
// microseconds (see async/testing.hpp for the auto-advancing test runner).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "async/core.hpp"
#include "async/select.hpp"

namespace async {

namespace detail {
class ClockState;
class ArmedDeadline;
}

class Clock {
 public:
  static Clock& global();

  // Monotonic; frozen while paused except by advance().
  TimePoint now() const;

  void pause();
  void resume();  // goes on from the time it was paused at
  bool is_paused() const;

  // Paused only: moves time forward by `d` and fires the timers that fall due, in deadline order.
  void advance(Duration d);

  // Paused only: moves time to the earliest pending deadline (if later than now) and fires what is due.
  // False when no timer is pending. The test runner calls it when every task waits.
  bool advance_to_next_timer();

  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

 private:
  Clock();
  friend Task<void> sleep_until(TimePoint deadline);
  friend class detail::ArmedDeadline;
  std::shared_ptr<detail::ClockState> state_;
};

Task<void> sleep_until(TimePoint deadline);
Task<void> sleep(Duration d);

struct Elapsed {
  std::string to_string() const;  // "deadline has elapsed"
};

// Runs `task` for at most `d`; on expiry it is cancelled (and has unwound) before Elapsed is returned.
template <class T>
Task<std::expected<T, Elapsed>> timeout(Duration d, Task<T> task) {
  const auto deadline = Clock::global().now() + d;
  auto outcome = co_await select(std::move(task), sleep_until(deadline));
  if (outcome.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, Elapsed>{};
  } else {
    co_return std::get<0>(std::move(outcome));
  }
}

}  // namespace async
