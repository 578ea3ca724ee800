#pragma once
// How threads outside a runtime (a clock's driver, a database connection's thread, any plain thread)
// hand continuations to it without touching it after it is gone. Each execution context has one gate.
// Its own threads pass freely. Any other thread passes only while the gate is open and is counted while
// it posts and lets go of the handler (whose strand copies lock the context's strand service); closing
// the gate, just before the context is destroyed, waits for such threads and refuses later ones.
// Outside work that will post back later holds the gate (see async/outside_work.hpp): shutdown waits for
// it before closing.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace async::detail {

class OutsideGate {
 public:
  // A right to use the context from this thread: held until destroyed. False when the context is gone.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), valid_(other.valid_) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }
    explicit operator bool() const noexcept { return valid_; }

   private:
    friend class OutsideGate;
    Pass(OutsideGate* counted, bool valid) : gate_(counted), valid_(valid) {}
    OutsideGate* gate_ = nullptr;  // set when counted
    bool valid_ = false;
  };

  Pass pass();

  // Outside work in flight; shutdown waits until none is left. False once the gate is closed.
  bool hold();
  void release();
  std::size_t holds() const;
  void wait_holds();

  // Waits for the outside threads passing now; refuses later ones. Idempotent.
  void close();

  // A runtime driven by its caller's thread sleeps while nothing is ready: ending outside work wakes it
  // through `wake` (set before the context is used; called with a pass).
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  void wake() const {
    if (wake_) wake_();
  }

 private:
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::size_t passing_ = 0;
  std::size_t holds_ = 0;
  std::function<void()> wake_;
};

// The gate of `context`.
std::shared_ptr<OutsideGate> outside_gate(boost::asio::execution_context& context);

template <class Executor>
std::shared_ptr<OutsideGate> outside_gate_of(const Executor& executor) {
  return outside_gate(boost::asio::query(executor, boost::asio::execution::context));
}

// Test seams, called when set (set them before the threads start, reset them after they end).
struct GateHooks {
  std::function<void()> after_outside_post;  // an outside thread posted and still holds the handler
  std::function<void()> close_waits;         // closing waits for an outside thread
  std::function<void()> shutdown_waits;      // shutdown waits for outside work still held
};
GateHooks& gate_hooks();

}  // namespace async::detail
