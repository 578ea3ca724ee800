#include "async/detail/outside_gate.hpp"

#include "async/outside_work.hpp"
#include "async/runtime.hpp"
#include "base/look_for.hpp"

namespace async {
namespace detail {
namespace {

// Owns the gate of one execution context and closes it when the context shuts down.
class GateService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit GateService(boost::asio::execution_context& context) : service(context) {}
  std::shared_ptr<OutsideGate> gate = std::make_shared<OutsideGate>();

 private:
  void shutdown() override { gate->close(); }
};

}  // namespace


OutsideGate::Pass OutsideGate::pass() {
  if (current_thread_gate() == this) return Pass(nullptr, true);
  std::lock_guard lock(mutex_);
  if (!open_) return Pass(nullptr, false);
  ++passing_;
  return Pass(this, true);
}

void OutsideGate::leave() {
  std::lock_guard lock(mutex_);
  if (--passing_ == 0) changed_.notify_all();
}

bool OutsideGate::hold() {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  ++holds_;
  return true;
}

void OutsideGate::release() {
  std::lock_guard lock(mutex_);
  if (--holds_ == 0) changed_.notify_all();
}

std::size_t OutsideGate::holds() const {
  std::lock_guard lock(mutex_);
  return holds_;
}

void OutsideGate::wait_holds() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return holds_ == 0; });
}

void OutsideGate::close() {
  std::unique_lock lock(mutex_);
  open_ = false;
  if (passing_ == 0) return;
  if (const auto& hook = gate_hooks().close_waits) {
    lock.unlock();
    hook();
    lock.lock();
  }
  changed_.wait(lock, [&] { return passing_ == 0; });
}

std::shared_ptr<OutsideGate> outside_gate(boost::asio::execution_context& context) {
  if (auto gate = current_thread_gate_of(context)) return gate;  // without the service registry's lock
  return boost::asio::use_service<GateService>(context).gate;
}

GateHooks& gate_hooks() {
  static GateHooks hooks;
  return hooks;
}

}  // namespace detail

OutsideWork OutsideWork::begin(const Executor& executor) {
  OutsideWork work;
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  auto gate = detail::outside_gate(context);
  if (!gate->hold()) return work;
  work.gate_ = std::move(gate);
  return work;
}

bool detail::finished_while_looking(OutsideHandOff& hand_off, std::chrono::microseconds look_for) {
  const auto done = [&] { return hand_off.state.load(std::memory_order_acquire) == OutsideHandOff::done; };
  if (base::look_for(look_for, done)) return true;
  return hand_off.state.exchange(OutsideHandOff::waiter_left, std::memory_order_acq_rel) == OutsideHandOff::done;
}

void OutsideWork::end() {
  if (!gate_) return;
  if (auto pass = gate_->pass()) gate_->wake();
  gate_->release();
  gate_.reset();
}

}  // namespace async
