#include "db-core/rezavoviv/interrupt.hpp"

namespace db_core::rezavoviv_ops {

InterruptGuard::InterruptGuard(InterruptGuard&& other) noexcept
    : handle_(std::move(other.handle_)), generation_(other.generation_) {}

InterruptGuard::~InterruptGuard() {
  if (handle_) handle_->clear(generation_);
}

async::Task<std::expected<InterruptGuard, Error>> InterruptHandle::arm(PooledConnection& conn) {
  std::uint64_t generation = 0;
  auto recorded = co_await conn.run([&](Connection& c) -> std::expected<void, Error> {
    std::lock_guard lock(mutex_);
    if (connection_) return std::unexpected(Error::protocol("another RezavOviv network operation is already interruptible"));
    connection_ = c.control();
    generation = ++generation_;
    return {};
  });
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  co_return InterruptGuard(shared_from_this(), generation);
}

async::Task<std::expected<void, Error>> InterruptHandle::disarm(InterruptGuard guard, PooledConnection& conn) {
  clear(guard.generation());
  auto idle = co_await conn.ping();
  if (!idle) co_return std::unexpected(std::move(idle.error()));
  co_return std::expected<void, Error>{};
}

bool InterruptHandle::interrupt() {
  std::lock_guard lock(mutex_);
  if (!connection_) return false;
  if (!connection_->is_interrupted()) connection_->interrupt();
  return true;
}

bool InterruptHandle::armed() const {
  std::lock_guard lock(mutex_);
  return connection_.has_value();
}

std::uint64_t InterruptHandle::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void InterruptHandle::clear(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation_ == generation) connection_.reset();
}

}  // namespace db_core::rezavoviv_ops
