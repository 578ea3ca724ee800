#include "async/clock.hpp"

#include <condition_variable>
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
class ClockState final : public Waitable {
 public:
  ~ClockState() override {
    while (!timers.empty()) (void)remove(*timers.begin());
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
      auto timer = remove(*timers.begin());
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
    // The driver needs waking only when it would otherwise look later than this deadline: a deadline
    // armed and taken off again before it comes (a wait's bound) then costs no wake-up.
    if (!paused && where == timers.begin() && deadline < driver_looks_at) {
      driver_looks_at = deadline;
      changed.notify_one();
    }
  }

  // Takes a set timer off the clock; gives the clock's reference to it.
  std::shared_ptr<TimerNode> remove(TimerNode& timer) {
    timers.erase(timers.iterator_to(timer));
    timer.queued = false;
    return std::move(timer.in_clock);
  }

  [[noreturn]] void run_driver() {
    for (;;) {
      Wakeups wake;
      std::unique_lock lock(mutex);
      const auto current = now();
      if (!paused && !timers.empty() && timers.begin()->deadline <= current) {
        driver_looks_at = TimePoint::min();
        fire_due(wake);
        continue;  // posts what fired once the lock is released
      }
      // The earliest timer's deadline, or an earlier time the driver was woken for and that has not come
      // yet: its timer is gone (a wait's bound, armed and taken off at once), and the next such bound is
      // likely to be set a little later, which then needs no wake-up of its own.
      auto next = paused || timers.empty() ? TimePoint::max() : timers.begin()->deadline;
      if (!paused && driver_looks_at > current && driver_looks_at < next) next = driver_looks_at;
      driver_looks_at = next;
      if (next == TimePoint::max()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, next - offset);
      }
    }
  }

  bool paused = false;
  TimePoint frozen{};
  std::chrono::steady_clock::duration offset{};  // clock time minus steady time while running
  TimerSet timers;
  std::condition_variable changed;
  // Under `mutex`: the clock time by which the driver will look at the timers again by itself (min while
  // it fires timers, as it looks again before it sleeps; max while it sleeps until a timer is set).
  TimePoint driver_looks_at = TimePoint::min();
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
  state_->changed.notify_one();
}

void Clock::resume() {
  std::lock_guard lock(state_->mutex);
  if (!state_->paused) return;
  state_->offset = state_->frozen - std::chrono::steady_clock::now();
  state_->paused = false;
  state_->changed.notify_one();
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
