#include "async/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "async/clock.hpp"
#include "async/detail/outside_gate.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"

namespace async {
namespace {

std::atomic<Runtime*> installed{nullptr};
thread_local Runtime* thread_runtime = nullptr;

class ThreadRuntime {
 public:
  explicit ThreadRuntime(Runtime* runtime) : previous_(std::exchange(thread_runtime, runtime)) {}
  ~ThreadRuntime() { thread_runtime = previous_; }
  ThreadRuntime(const ThreadRuntime&) = delete;
  ThreadRuntime& operator=(const ThreadRuntime&) = delete;

 private:
  Runtime* previous_;
};

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// How long the caller-driven loop waits for an outside event (a socket, another thread) before it declares
// the test stuck.
constexpr std::chrono::milliseconds kStuckLimit{30000};

// Runs the loop until it stops. A handler that throws (a completion handler, a posted function) is a
// panic: reported, and the loop goes on; escaping the thread it would end the process.
void run_reporting_panics(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      base::log::error("async", "runtime_handler_panicked", {{"panic", base::describe_exception(std::current_exception())}});
    }
  }
}

}  // namespace

struct Runtime::Impl {
  Impl(std::size_t threads, std::size_t blocking_threads, bool driven_by_caller,
       std::chrono::milliseconds shutdown_grace)
      : io(static_cast<int>(std::max<std::size_t>(threads, 1))),
        work(io.get_executor()),
        blocking(blocking_threads),
        driven_by_caller(driven_by_caller),
        shutdown_grace(shutdown_grace) {}

  // Runs ready handlers on the calling thread until `done`. When nothing is ready and no blocking job is in
  // flight, a paused clock jumps to the next timer (if `advance_clock`); with no timer pending either, it
  // waits for an outside event (a socket, another thread). False when that wait found nothing in `limit`.
  bool drive(Runtime* self, const std::function<bool()>& done, bool advance_clock,
             std::chrono::milliseconds limit) {
    ThreadRuntime current(self);
    auto& clock = Clock::global();
    while (!done()) {
      if (io.poll() > 0) continue;
      if (blocking_in_flight.load() > 0 || gate->holds() > 0) {
        io.run_one_for(std::chrono::milliseconds(100));
        continue;
      }
      if (advance_clock && clock.is_paused() && clock.advance_to_next_timer()) continue;
      if (io.run_one_for(limit) == 0) return false;
    }
    return true;
  }

  boost::asio::io_context io;
  const std::shared_ptr<detail::OutsideGate> gate = detail::outside_gate(io);
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  boost::asio::thread_pool blocking;
  std::atomic<std::size_t> blocking_in_flight{0};
  const bool driven_by_caller;
  const std::chrono::milliseconds shutdown_grace;
  bool shut_down = false;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  const std::size_t threads = options.threads != 0 ? options.threads : cores();
  const std::size_t blocking =
      options.blocking_threads != 0 ? options.blocking_threads : std::clamp<std::size_t>(2 * cores(), 4, 64);
  impl_ = std::make_unique<Impl>(threads, blocking, false, options.shutdown_grace);
  impl_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([this] {
      ThreadRuntime current(this);
      run_reporting_panics(impl_->io);
    });
  }
}

Runtime::Runtime(DrivenByCaller) : impl_(std::make_unique<Impl>(1, 2, true, Options{}.shutdown_grace)) {
  impl_->gate->set_wake([io = &impl_->io] { boost::asio::post(*io, [] {}); });
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  installed.compare_exchange_strong(self, nullptr);
}

Executor Runtime::executor() { return impl_->io.get_executor(); }

void Runtime::shutdown() {
  if (impl_->shut_down) return;
  if (thread_runtime == this) base::panic("Runtime::shutdown called from inside the runtime");
  impl_->shut_down = true;

  auto& registry = boost::asio::use_service<detail::TaskRegistry>(impl_->io);
  registry.cancel_all();
  const auto wait_for_tasks = [&] {
    return impl_->driven_by_caller
               ? impl_->drive(this, [&] { return registry.size() == 0; }, false, impl_->shutdown_grace)
               : registry.wait_empty_for(impl_->shutdown_grace);
  };
  bool unwound = wait_for_tasks();
  // Outside work (a database command) cannot be cancelled, and its continuation must find the runtime
  // alive: wait for it, however long it takes, then give its task the chance to unwind.
  if (const auto holds = impl_->gate->holds(); holds > 0) {
    base::log::warn("async", "runtime_shutdown_waits_for_outside_work", {{"count", holds}});
    if (const auto& hook = detail::gate_hooks().shutdown_waits) hook();
    if (impl_->driven_by_caller) {
      (void)impl_->drive(this, [&] { return impl_->gate->holds() == 0; }, false, kStuckLimit);
    } else {
      impl_->gate->wait_holds();
    }
    if (!unwound) unwound = wait_for_tasks();
  }
  if (!unwound) base::log::warn("async", "runtime_shutdown_left_tasks", {{"tasks", registry.size()}});

  impl_->blocking.join();
  impl_->work.reset();
  if (impl_->driven_by_caller) {
    ThreadRuntime current(this);
    impl_->io.poll();
  }
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  // Handles of tasks that never ended may outlive the runtime: they must hold nothing of it.
  registry.release_all();
  // From here on no thread of the runtime runs: outside threads still posting are waited for, later ones
  // are refused (what they hold is left alone, not freed into a destroyed context).
  impl_->gate->close();
}

Runtime* Runtime::current() {
  if (thread_runtime != nullptr) return thread_runtime;
  return installed.load();
}

void Runtime::install() { installed.store(this); }

void Runtime::post_blocking(std::move_only_function<void()> job) {
  impl_->blocking_in_flight.fetch_add(1);
  boost::asio::post(impl_->blocking, [this, job = std::move(job)]() mutable {
    {
      ThreadRuntime current(this);
      job();
    }
    impl_->blocking_in_flight.fetch_sub(1);
  });
}

void Runtime::wait_for(const detail::Completion& done) {
  if (thread_runtime == this) base::panic("Runtime::block_on called from inside the runtime");
  if (impl_->driven_by_caller) {
    if (!impl_->drive(this, [&] { return done.is_set(); }, true, kStuckLimit)) {
      base::panic("async runtime: every task is waiting and nothing can wake them");
    }
    return;
  }
  done.wait();
}

namespace detail {

OutsideGate* current_thread_gate() { return thread_runtime != nullptr ? thread_runtime->impl_->gate.get() : nullptr; }

std::shared_ptr<OutsideGate> current_thread_gate_of(const boost::asio::execution_context& context) {
  if (thread_runtime == nullptr || &thread_runtime->impl_->io != &context) return nullptr;
  return thread_runtime->impl_->gate;
}

Runtime& current_runtime() {
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) base::panic("no async runtime: install one or call from a runtime thread");
  return *runtime;
}

struct Completion::State {
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool set = false;
};

std::shared_ptr<Completion::State> Completion::make_state() { return std::make_shared<State>(); }

void Completion::set() {
  std::lock_guard lock(state_->mutex);
  state_->set = true;
  state_->cv.notify_all();
}

bool Completion::is_set() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

void Completion::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->set; });
}

}  // namespace detail
}  // namespace async
