#include "async/clock.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include <boost/intrusive/set.hpp>

#include "async/detail/recycled.hpp"
#include "async/detail/deadline.hpp"
#include "async/detail/wait.hpp"
#include "base/panic.hpp"

namespace async {
namespace detail {

struct TimerNode final : WaitNode {
  TimePoint deadline{};
  // The clock's links (intrusive, so that setting a timer allocates nothing more) and, while set, the
  // clock's reference to the node.
  boost::intrusive::set_member_hook<> link;
  std::shared_ptr<TimerNode> in_clock;
  std::shared_ptr<DeadlineAction> action;  // an armed deadline's, run instead of a resumption
};

struct EarlierDeadline {
  bool operator()(const TimerNode& a, const TimerNode& b) const noexcept { return a.deadline < b.deadline; }
};

// Equal deadlines keep the order they were set in (each goes after those already there).
using TimerSet =
    boost::intrusive::multiset<TimerNode,
                               boost::intrusive::member_hook<TimerNode, boost::intrusive::set_member_hook<>, &TimerNode::link>,
                               boost::intrusive::compare<EarlierDeadline>>;

// Pending timers in deadline order (equal deadlines in the order they were set), and the thread that fires
// them while the clock runs. Paused, only advance() fires them.
//
// The driver sleeps on a timerfd set to the earliest deadline. Whoever sets an earlier deadline, or takes
// the earliest one off less than kAlarmLeftAhead before it comes (a short bound, armed and taken off again
// within microseconds), sets the timerfd again from its own thread: a system call, but no wake-up of the
// driver. The alarm of an earliest deadline taken off further ahead stays: the driver then wakes once for
// nothing and sets it to the earliest timer left.
class ClockState final : public Waitable {
 public:
  static constexpr std::chrono::milliseconds kAlarmLeftAhead{500};

  ClockState() : timer_fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    if (timer_fd < 0) base::panic("async clock: timerfd_create failed");
  }
  ~ClockState() override {
    while (!timers.empty()) (void)remove(*timers.begin());
    ::close(timer_fd);
  }

  void cancel_wait(WaitNode& node, Wakeups& wake) override {
    auto& timer = static_cast<TimerNode&>(node);
    auto keep = remove(timer);
    wake.add(timer, boost::asio::error::operation_aborted);
  }

  // Under `mutex`.
  TimePoint now() const { return paused ? frozen : std::chrono::steady_clock::now() + offset; }

  void fire_due(Wakeups& wake) {
    const auto current = now();
    while (!timers.empty() && timers.begin()->deadline <= current) {
      auto timer = take_off(*timers.begin());
      if (timer->action) {
        timer->action->fire(wake);
        wake.keep(std::move(timer->action));  // its owner goes, if last, once the lock is released
      } else {
        wake.add(*timer);
      }
    }
  }

  void add(const std::shared_ptr<TimerNode>& timer, TimePoint deadline) {
    timer->deadline = deadline;
    timer->in_clock = timer;
    const auto where = timers.insert(*timer);
    timer->queued = true;
    if (!paused && where == timers.begin() && deadline < driver_wakes_at) set_driver_alarm();
  }

  // Takes a set timer off the clock; gives the clock's reference to it. The driver's alarm follows the
  // earliest deadline left, except for a deadline at least kAlarmLeftAhead away: its alarm stays, and the
  // driver, woken for nothing then, sets it to the earliest timer left. A wait's bound of a second, armed
  // and taken off again every frame, so costs the system call that arms it and no second one; the next
  // bound, later, finds the alarm early enough. Such an early wake-up of the driver comes at most once
  // per kAlarmLeftAhead.
  std::shared_ptr<TimerNode> remove(TimerNode& timer) {
    const bool was_earliest = &*timers.begin() == &timer;
    auto held = take_off(timer);
    if (!paused && was_earliest && timer.deadline == driver_wakes_at &&
        timer.deadline - now() < kAlarmLeftAhead) {
      set_driver_alarm();
    }
    return held;
  }

  // Under `mutex`: the driver's alarm at the earliest deadline, none while paused or without timers.
  void set_driver_alarm() {
    itimerspec alarm{};
    driver_wakes_at = TimePoint::max();
    if (!paused && !timers.empty()) {
      driver_wakes_at = timers.begin()->deadline;
      // In steady (CLOCK_MONOTONIC) time; a deadline more than a year ahead wakes the driver in a year
      // to look again.
      constexpr auto kYear = std::chrono::hours(24 * 365);
      const auto steady_now = std::chrono::steady_clock::now();
      const auto at = (driver_wakes_at > steady_now + offset + kYear ? steady_now + kYear : driver_wakes_at - offset)
                          .time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
      alarm.it_value.tv_sec = std::max<time_t>(seconds.count(), 0);
      alarm.it_value.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds).count());
      if (alarm.it_value.tv_sec == 0 && alarm.it_value.tv_nsec == 0) alarm.it_value.tv_nsec = 1;  // 0 would disarm
    }
    (void)timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &alarm, nullptr);
  }

  [[noreturn]] void run_driver() {
    for (;;) {
      {
        Wakeups wake;  // posts what fired once the lock is released
        std::lock_guard lock(mutex);
        if (!paused) fire_due(wake);
        set_driver_alarm();
      }
      std::uint64_t expirations = 0;
      (void)::read(timer_fd, &expirations, sizeof expirations);  // until the alarm rings (EINTR: look again)
    }
  }

  bool paused = false;
  TimePoint frozen{};
  std::chrono::steady_clock::duration offset{};  // clock time minus steady time while running
  TimerSet timers;
  const int timer_fd;
  // Under `mutex`: the clock time the driver's alarm is set to (max: none).
  TimePoint driver_wakes_at = TimePoint::max();

 private:
  std::shared_ptr<TimerNode> take_off(TimerNode& timer) {
    timers.erase(timers.iterator_to(timer));
    timer.queued = false;
    return std::move(timer.in_clock);
  }
};

}  // namespace detail

Clock::Clock() : state_(std::make_shared<detail::ClockState>()) {
  // The driver lives as long as the process: the global clock is never destroyed.
  std::thread([state = state_] { state->run_driver(); }).detach();
}

Clock& Clock::global() {
  static Clock* const clock = new Clock();
  return *clock;
}

TimePoint Clock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now();
}

void Clock::pause() {
  std::lock_guard lock(state_->mutex);
  if (state_->paused) return;
  state_->frozen = state_->now();
  state_->paused = true;
  state_->set_driver_alarm();
}

void Clock::resume() {
  std::lock_guard lock(state_->mutex);
  if (!state_->paused) return;
  state_->offset = state_->frozen - std::chrono::steady_clock::now();
  state_->paused = false;
  state_->set_driver_alarm();
}

bool Clock::is_paused() const {
  std::lock_guard lock(state_->mutex);
  return state_->paused;
}

void Clock::advance(Duration d) {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  if (!state_->paused) base::panic("Clock::advance needs a paused clock");
  state_->frozen += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  state_->fire_due(wake);
}

bool Clock::advance_to_next_timer() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  if (!state_->paused) base::panic("Clock::advance_to_next_timer needs a paused clock");
  if (state_->timers.empty()) return false;
  state_->frozen = std::max(state_->frozen, state_->timers.begin()->deadline);
  state_->fire_due(wake);
  return true;
}

Task<void> sleep_until(TimePoint deadline) {
  auto state = Clock::global().state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->now() >= deadline) co_return;
  }
  auto timer = detail::make_recycled<detail::TimerNode>();
  co_await detail::async_wait(state, timer, [&](detail::Wakeups&) {
    if (state->now() >= deadline) return false;
    state->add(timer, deadline);
    return true;
  });
}

namespace detail {

bool ArmedDeadline::arm(TimePoint at, std::shared_ptr<DeadlineAction> action) {
  disarm();
  const auto& state = Clock::global().state_;
  auto timer = make_recycled<TimerNode>();
  timer->action = std::move(action);
  std::lock_guard lock(state->mutex);
  if (state->now() >= at) return false;
  state->add(timer, at);
  timer_ = std::move(timer);
  return true;
}

void ArmedDeadline::disarm() {
  if (!timer_) return;
  const auto& state = Clock::global().state_;
  std::shared_ptr<TimerNode> timer = std::move(timer_);
  std::lock_guard lock(state->mutex);
  if (timer->queued) (void)state->remove(*timer);
  // A fired timer's action may still be held by the firing loop until the clock's lock is released.
}

}  // namespace detail

Task<void> sleep(Duration d) { return sleep_until(Clock::global().now() + d); }

std::string Elapsed::to_string() const { return "deadline has elapsed"; }

}  // namespace async
