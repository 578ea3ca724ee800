#include "db-plugin/rezavoviv_locks.hpp"

#include <chrono>
#include <utility>

#include "async/select.hpp"

namespace db_plugin {
namespace {

constexpr auto kInterruptPeriod = std::chrono::milliseconds(25);

// Never ends by itself: the select that runs it beside the fence cancels it.
async::Task<void> interrupt_every_period(RezavovivLocks& locks) {
  auto next = async::Clock::global().now();
  for (;;) {
    co_await async::sleep_until(next);
    locks.interrupt_worker();
    next += kInterruptPeriod;
  }
}

async::Task<void> drain(RezavovivLocks& locks, async::Task<void> fence) {
  // Biased: a fence that completes without suspending wins before the first tick starts.
  auto ticks = interrupt_every_period(locks);
  co_await async::select(std::move(fence), std::move(ticks));
  auto operation = co_await locks.operation_lock.lock();
  operation.release();
}

async::Task<RezavovivExclusive> lock_exclusive(const async::Mutex& first, const async::RwLock& second) {
  auto operation = co_await first.lock();
  auto gate = co_await second.write();
  co_return RezavovivExclusive{std::move(operation), std::move(gate)};
}

}  // namespace

void RezavovivLocks::register_worker_connection(std::optional<db_core::ConnectionControl> control) {
  std::lock_guard lock(worker_mutex_);
  worker_connection_ = std::move(control);
}

void RezavovivLocks::register_interrupt_handle(std::shared_ptr<db_core::rezavoviv_ops::InterruptHandle> handle) {
  std::lock_guard lock(worker_mutex_);
  interrupt_handle_ = std::move(handle);
}

void RezavovivLocks::interrupt_worker() {
  std::lock_guard lock(worker_mutex_);
  if (worker_connection_ && !worker_connection_->is_interrupted()) worker_connection_->interrupt();
  if (interrupt_handle_) interrupt_handle_->interrupt();
}

async::Task<std::expected<void, async::Elapsed>> drain_rezavoviv_operation(RezavovivLocks& locks,
                                                                          async::Task<void> fence,
                                                                          async::TimePoint deadline) {
  auto drained = drain(locks, std::move(fence));
  auto expiry = async::sleep_until(deadline);
  auto first = co_await async::select(std::move(drained), std::move(expiry));
  if (first.index() == 1) co_return std::unexpected(async::Elapsed{});
  co_return std::expected<void, async::Elapsed>{};
}

async::Task<std::expected<RezavovivExclusive, async::Elapsed>> lock_exclusive_by(const async::Mutex& first,
                                                                                const async::RwLock& second,
                                                                                async::TimePoint deadline) {
  auto locked = lock_exclusive(first, second);
  auto expiry = async::sleep_until(deadline);
  auto outcome = co_await async::select(std::move(locked), std::move(expiry));
  if (outcome.index() == 1) co_return std::unexpected(async::Elapsed{});
  co_return std::move(std::get<0>(outcome));
}

async::Task<std::expected<RezavovivExclusive, async::Elapsed>> lock_rezavoviv_exclusive(RezavovivLocks& locks,
                                                                                       async::TimePoint deadline) {
  co_return co_await lock_exclusive_by(locks.operation_lock, locks.sync_gate, deadline);
}

}  // namespace db_plugin
