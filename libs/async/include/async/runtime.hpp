#pragma once
// The runtime: one multi-threaded io_context (as many threads as cores unless told otherwise) and a
// separate pool for blocking calls. The process installs one with install(); tests make their own or use
// async::testing::run_paused.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/execution_context.hpp>

#include "async/core.hpp"

namespace async {

namespace testing {
template <class T>
T run_paused(Task<T> task);
}

namespace detail {

class OutsideGate;
// The gate of the runtime the calling thread belongs to (of `context`, when it is that runtime's).
OutsideGate* current_thread_gate();
std::shared_ptr<OutsideGate> current_thread_gate_of(const boost::asio::execution_context& context);

// A one-shot event a plain thread can wait for.
class Completion {
 public:
  void set();
  bool is_set() const;
  void wait() const;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace detail

class Runtime {
 public:
  struct Options {
    std::size_t threads = 0;           // 0: one per core
    std::size_t blocking_threads = 0;  // 0: two per core, between 4 and 64
    // How long shutdown waits for cancelled tasks to unwind before it goes on without them.
    std::chrono::milliseconds shutdown_grace{5000};
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();

  // Runs `task` to completion from a thread outside the runtime and returns what it returns (rethrows
  // what it throws).
  template <class T>
  T block_on(Task<T> task);

  // Cancels every task spawned on this runtime and waits (`shutdown_grace` at most) for them to unwind,
  // waits for outside work still held (async/outside_work.hpp) however long it takes, then lets the
  // blocking pool finish and stops the threads. Call it from outside the runtime.
  void shutdown();

  // The runtime of the calling thread when it is one of a runtime's threads, else the one installed
  // with install(); nullptr if neither.
  static Runtime* current();
  void install();

  // Runs `job` on the blocking pool; the job posts its own completion. Used by spawn_blocking and
  // run_blocking.
  void post_blocking(std::move_only_function<void()> job);

 private:
  template <class T>
  friend T testing::run_paused(Task<T> task);
  struct DrivenByCaller {};
  explicit Runtime(DrivenByCaller);  // no threads: block_on runs the loop on the calling thread

  void wait_for(const detail::Completion& done);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend detail::OutsideGate* detail::current_thread_gate();
  friend std::shared_ptr<detail::OutsideGate> detail::current_thread_gate_of(const boost::asio::execution_context&);
};

namespace detail {
// The current runtime; panics when there is none.
Runtime& current_runtime();
}  // namespace detail

}  // namespace async

// block_on and the task functions it uses.
#include "async/task.hpp"
