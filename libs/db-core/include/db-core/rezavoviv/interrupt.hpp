#pragma once
// The interrupt handle of a sync-capable database: at most one long sync-extension call at a time is
// registered with it, and any task or thread may cut that call short (sqlite3_interrupt) without closing
// its connection.
//
//   auto guard = co_await handle.arm(conn);      // fails when another call is armed
//   auto outcome = co_await conn.run(...);        // the long call
//   auto disarmed = co_await handle.disarm(std::move(*guard), conn);
//
// Destroying a guard (also when its task is cancelled) clears its arming unless a newer arming took its
// place. Disarming clears first, then waits for the connection's worker to finish the armed call.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "async/core.hpp"
#include "db-core/error.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/sqlite.hpp"

namespace db_core::rezavoviv_ops {

class InterruptHandle;

class InterruptGuard {
 public:
  InterruptGuard(InterruptGuard&& other) noexcept;
  InterruptGuard& operator=(InterruptGuard&&) = delete;
  InterruptGuard(const InterruptGuard&) = delete;
  ~InterruptGuard();

  std::uint64_t generation() const { return generation_; }

 private:
  friend class InterruptHandle;
  InterruptGuard(std::shared_ptr<InterruptHandle> handle, std::uint64_t generation)
      : handle_(std::move(handle)), generation_(generation) {}
  std::shared_ptr<InterruptHandle> handle_;
  std::uint64_t generation_;
};

class InterruptHandle : public std::enable_shared_from_this<InterruptHandle> {
 public:
  // Waits until the connection's worker is idle, then records it. Fails with Error::protocol("another
  // RezavOviv network operation is already interruptible") while another call is armed, or with the
  // worker's error when it has stopped.
  async::Task<std::expected<InterruptGuard, Error>> arm(PooledConnection& conn);
  // Clears the arming, then waits for the connection's worker (its error when it has stopped).
  async::Task<std::expected<void, Error>> disarm(InterruptGuard guard, PooledConnection& conn);
  // Interrupts the armed call unless its connection is already interrupted; whether a call was armed.
  bool interrupt();

  bool armed() const;
  std::uint64_t generation() const;

 private:
  friend class InterruptGuard;
  void clear(std::uint64_t generation);

  mutable std::mutex mutex_;
  std::optional<ConnectionControl> connection_;
  std::uint64_t generation_ = 0;
};

// Arms `handle` with `conn`, runs `f` on the connection, disarms: an arming failure is returned before
// `f` runs, and a disarming failure replaces `f`'s outcome.
template <class F, class R = std::invoke_result_t<F&, Connection&>>
  requires RunResult<R>
async::Task<R> run_armed(InterruptHandle& handle, PooledConnection& conn, F f) {
  auto guard = co_await handle.arm(conn);
  if (!guard) co_return R(std::unexpect, typename R::error_type(std::move(guard.error())));
  R outcome = co_await conn.run(std::move(f));
  auto disarmed = co_await handle.disarm(std::move(*guard), conn);
  if (!disarmed) co_return R(std::unexpect, typename R::error_type(std::move(disarmed.error())));
  co_return outcome;
}

}  // namespace db_core::rezavoviv_ops
