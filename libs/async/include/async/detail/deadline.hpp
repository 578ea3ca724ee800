#pragma once
// A deadline on the global clock that acts by itself, for waits that end at a time without a second task
// racing them: the wait arms it once, and when it comes first the action takes the waiter out of its
// queue and wakes it.
#include <memory>

#include "async/core.hpp"
#include "async/detail/wait.hpp"

namespace async::detail {

struct TimerNode;  // clock.cpp

struct DeadlineAction {
  virtual ~DeadlineAction() = default;
  // Runs once the deadline has come, under the clock's lock: it may take its own owner's lock (never the
  // other way round) and queue continuations on `wake`, which posts them once both are released.
  virtual void fire(Wakeups& wake) = 0;
};

class ArmedDeadline {
 public:
  ArmedDeadline() = default;
  ArmedDeadline(const ArmedDeadline&) = delete;
  ArmedDeadline& operator=(const ArmedDeadline&) = delete;
  ~ArmedDeadline() { disarm(); }

  // Arms `action` for `at`; false (nothing armed) when `at` has already come.
  bool arm(TimePoint at, std::shared_ptr<DeadlineAction> action);
  bool armed() const noexcept { return timer_ != nullptr; }
  // Takes the timer off the clock unless it has fired; the action never runs after this returns.
  void disarm();

 private:
  std::shared_ptr<TimerNode> timer_;
};

}  // namespace async::detail
