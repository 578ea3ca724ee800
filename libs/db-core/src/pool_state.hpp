#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "async/core.hpp"
#include "async/semaphore.hpp"
#include "db-core/db.hpp"
#include "worker.hpp"

namespace db_core::detail {

// One open connection of the pool. Closing it (destroying the slot) stops its worker and gives its
// place toward the maximum back.
struct Slot {
  Slot(std::shared_ptr<Worker> worker, ConnectionControl control, async::TimePoint opened_at,
       std::shared_ptr<std::atomic<std::size_t>> open_count);
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  std::shared_ptr<Worker> worker;
  ConnectionControl control;
  async::TimePoint opened_at;
  async::TimePoint idle_since{};
  async::SemaphorePermit permit;  // held while borrowed or being released
  std::shared_ptr<std::atomic<std::size_t>> open_count;
};

// A place toward the maximum is a permit of `places`: a borrower holds one while it has (or opens) a
// connection, and an idle connection holds none. Whoever takes a place takes an idle connection if there
// is one, so idle connections never outnumber the free places and the pool never exceeds the maximum.
// The semaphore serves waiters in arrival order.
struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolState(OpenOptions connect, PoolOptions options, db_change::ChangeNotifier notifier,
            std::optional<SyncAttachment> sync, async::Executor executor);

  // Coroutines take the pool by value: a release path may start after its last other owner is gone.
  static async::Task<std::expected<PooledConnection, Error>> acquire_within_deadline(std::shared_ptr<PoolState> pool);
  // Without waiting: a place free to take now (nobody waiting before us) and an idle connection that is
  // neither expired nor busy with queued work; otherwise nothing is taken.
  std::optional<PooledConnection> try_acquire_idle_now();
  // The release path when every step is decided at once and nothing is to be logged: back into the idle
  // set now. False when the background release path has to run (the connection is left as it was).
  bool release_now(PooledConnection& conn);
  static async::Task<void> release_path(std::shared_ptr<PoolState> pool, std::unique_ptr<Slot> slot);
  // A view of the slot for the hooks; the slot comes back through take_slot.
  PooledConnection view(std::unique_ptr<Slot> slot);
  static std::unique_ptr<Slot> take_slot(PooledConnection& view);
  PooledConnection hand_out(std::unique_ptr<Slot> slot, async::SemaphorePermit permit);

  bool expired(const Slot& slot, async::TimePoint now) const;
  std::unique_ptr<Slot> pop_idle();
  // A connection thread, remembered for join_workers.
  std::shared_ptr<Worker> start_worker();

  const OpenOptions connect;
  const PoolOptions options;
  const db_change::ChangeNotifier notifier;
  const std::optional<SyncAttachment> sync;
  const async::Executor executor;  // where release paths run
  async::Semaphore places;
  std::shared_ptr<std::atomic<std::size_t>> open_count = std::make_shared<std::atomic<std::size_t>>(0);
  const std::shared_ptr<WriteRefusal> write_refusal = std::make_shared<WriteRefusal>();

  mutable std::mutex mutex;
  bool closed = false;
  std::deque<std::unique_ptr<Slot>> idle;
  std::vector<std::weak_ptr<Worker>> started;  // every connection thread not yet gone
};

}  // namespace db_core::detail
