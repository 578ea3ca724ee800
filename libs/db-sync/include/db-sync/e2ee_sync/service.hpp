#pragma once
// The encrypted-sync service: the one object through which the encrypted layer of a database runtime
// coordinates. It holds the registry of RezavOviv activities (before which background sync work gives
// way), the replica configuration (each workspace's key ring and witness client, and the replica
// state), the reconciliation epochs, the checkpoint counter of every cooperative step, the current run
// with its cancel signal, and the replica sync loop's status. Every operation is safe from any thread;
// each lock is held only for a copy, an exchange or a flag change, never across a wait, and never
// together with another of the service's locks. Nothing in it is persisted.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <async/core.hpp>
#include <async/watch.hpp>
#include <async/notify.hpp>
#include <db-app/e2ee/cooperative.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <e2ee/error.hpp>
#include <e2ee/keys.hpp>

#include "db-sync/witness/client.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

// off: the hooks pass everything through; configured: the hooks run their steps, the replica loop
// stays idle; active: the replica loop runs its passes too.
enum class ReplicaState : std::uint8_t { off = 0, configured = 1, active = 2 };

// The replica sync loop's record (the loop changes it; the database plugin reports it).
struct ReplicaSyncStatus {
  std::optional<std::uint64_t> last_success_at_ms;  // Unix time of the last pass that caught up
  std::optional<std::string> last_error;
  std::uint32_t consecutive_failures = 0;
  bool running = false;
  bool has_pending_work = false;
  bool operator==(const ReplicaSyncStatus&) const = default;
};

// Key rings are move-only and wipe their keys when released: the service hands out shared,
// immutable maps, so a copy taken for a run is one more reference, not one more copy of the keys.
using db_app::WorkspaceKeyRings;
using SharedKeyRings = std::shared_ptr<const WorkspaceKeyRings>;
using WitnessClients = std::map<std::string, WitnessClient, std::less<>>;

// The configuration read under one lock, so its parts belong together.
struct ReplicaConfigSnapshot {
  SharedKeyRings workspace_keys;
  WitnessClients witness_clients;
  ReplicaState state = ReplicaState::off;
};

// A wake-all signal whose waiters arm before they read the state they wait on: a raise between the
// arming and the wait ends the wait.
class WakeAllSignal {
 public:
  class Armed {
   public:
    // Completes at the first raise after the arming (at once when one came already).
    async::Task<void> wait();

   private:
    friend class WakeAllSignal;
    explicit Armed(async::WatchReceiver<std::uint64_t> receiver) : receiver_(std::move(receiver)) {}
    async::WatchReceiver<std::uint64_t> receiver_;
  };
  WakeAllSignal();
  Armed arm() const { return Armed(sender_.subscribe()); }
  void raise() const;

 private:
  async::WatchSender<std::uint64_t> sender_;
};

class E2eeSyncService;

// The registration of one run as the service's current operation; ending it (or dropping it) clears
// the registration unless a newer run took its place.
class ReplicaRunGuard {
 public:
  ReplicaRunGuard(ReplicaRunGuard&& other) noexcept
      : service_(std::exchange(other.service_, nullptr)), signal_(std::move(other.signal_)), id_(other.id_) {}
  ReplicaRunGuard& operator=(ReplicaRunGuard&&) = delete;
  ~ReplicaRunGuard();

  const CancelSignal& signal() const { return signal_; }
  std::uint64_t id() const { return id_; }

 private:
  friend class E2eeSyncService;
  ReplicaRunGuard(std::shared_ptr<E2eeSyncService> service, CancelSignal signal, std::uint64_t id)
      : service_(std::move(service)), signal_(std::move(signal)), id_(id) {}
  std::shared_ptr<E2eeSyncService> service_;
  CancelSignal signal_;
  std::uint64_t id_;
};

class E2eeSyncService : public std::enable_shared_from_this<E2eeSyncService> {
 public:
  static std::shared_ptr<E2eeSyncService> create() { return std::shared_ptr<E2eeSyncService>(new E2eeSyncService()); }
  E2eeSyncService(const E2eeSyncService&) = delete;
  E2eeSyncService& operator=(const E2eeSyncService&) = delete;

  // --- RezavOviv activities: (activity, key) pairs ---
  // Inserts the pair; a new pair raises the activity generation. Raises `activity_changed` either way.
  void register_rezavoviv_activity(std::string_view activity, std::string_view key);
  bool rezavoviv_activity_is_registered(std::string_view activity, std::string_view key) const;
  // True only when the pair was registered and none is left; raises nothing (the caller raises
  // `activity_changed` and asks for sync work).
  bool remove_rezavoviv_activity(std::string_view activity, std::string_view key);
  void raise_rezavoviv_activity_changed() const { activity_changed_.raise(); }
  bool rezavoviv_activity_named(std::string_view activity) const;
  bool rezavoviv_activity_active() const;
  std::uint64_t rezavoviv_activity_generation() const { return activity_generation_.load(); }
  const WakeAllSignal& rezavoviv_activity_changed() const { return activity_changed_; }

  // --- replica configuration ---
  // Derives the workspace's own ring from the root secret and puts it, under the id as given, into
  // `shared_rings` (replacing one there), which becomes the service's key map; then a reconciliation
  // is requested. "the workspace ID is invalid" (empty after trimming, or over 256 bytes) changes
  // nothing.
  std::expected<void, e2ee::E2eeError> install_workspace_keys(std::string_view workspace_id,
                                                              const e2ee::RecoveryKey& root_secret,
                                                              WorkspaceKeyRings shared_rings);
  // A copy of the workspace's current key (earlier keys are not handed out).
  std::optional<e2ee::WorkspaceKey> e2ee_sync_workspace_lookup(std::string_view workspace_id) const;
  bool e2ee_sync_workspace_known(std::string_view workspace_id) const;
  SharedKeyRings e2ee_key_map() const;
  std::optional<WitnessClient> witness_client_lookup(std::string_view workspace_id) const;
  // `e2ee_witness_workspaces`: the witness clients of every configured workspace.
  WitnessClients witness_client_map_clone() const;
  ReplicaConfigSnapshot replica_config_snapshot() const;
  ReplicaState replica_state() const;
  bool replica_is_active() const { return replica_state() == ReplicaState::active; }
  // Cancels the current run, installs the clients and the state, raises `config_changed` and
  // requests a reconciliation.
  void replica_configure(WitnessClients witness_clients, ReplicaState state);
  void replica_set_configured(WitnessClients witness_clients) { replica_configure(std::move(witness_clients), ReplicaState::configured); }
  // `replica_configure` with active, then a replica sync request.
  void replica_set_active(WitnessClients witness_clients);
  // Wakes the replica loop for a pass; one permit is kept when the loop is busy.
  void request_replica_sync() const { sync_requested_.notify_one(); }
  // Cancels the current run, drops keys and clients, state off, wakes every waiter of the
  // configuration and of sync requests (storing no permit), clears the status, and marks everything
  // requested so far as reconciled.
  void replica_reset();
  const WakeAllSignal& replica_config_changed() const { return config_changed_; }
  const async::Notify& replica_sync_requested() const { return sync_requested_; }

  // --- epochs ---
  // One more reconciliation requested; returns the new epoch. Overflow stops the process with
  // "E2EE reconciliation epoch overflowed".
  std::uint64_t request_reconciliation();
  std::uint64_t requested_epoch() const { return requested_epoch_.load(); }
  std::uint64_t reconciled_epoch() const { return reconciled_epoch_.load(); }
  // The reconciled epoch becomes the larger of its value and `epoch`.
  void raise_reconciled_epoch(std::uint64_t epoch);
  bool reconciliation_owed() const { return reconciled_epoch() < requested_epoch(); }
  std::uint64_t checkpoint_count() const { return checkpoint_count_.load(); }
  // What a run's cooperative work checks at each of its cancel points (raising `checkpoint_count`).
  db_app::CooperativeContext cooperative_context(CancelSignal signal) { return {checkpoint_count_, std::move(signal)}; }

  // --- runs ---
  // A new run with a fresh signal becomes the current one (the one before is not cancelled).
  ReplicaRunGuard replica_run_begin();
  // Sets the current run's signal (its waiters wake once); no current run, nothing happens.
  void replica_run_cancel();
  // The id of the current run, if any (for tests and diagnostics).
  std::optional<std::uint64_t> current_run_id() const;
  std::uint64_t replica_run_counter() const { return run_counter_.load(); }
  // Raised whenever the current run ends (its registration cleared).
  const WakeAllSignal& replica_run_ended() const { return run_ended_; }

  // --- status ---
  ReplicaSyncStatus replica_status_snapshot() const;
  template <class F>
  void replica_status_update(F&& change) {
    std::lock_guard lock(status_mutex_);
    std::forward<F>(change)(status_);
  }

 private:
  friend class ReplicaRunGuard;
  E2eeSyncService() = default;
  void replica_run_end(std::uint64_t id);

  mutable std::shared_mutex activities_mutex_;
  std::set<std::pair<std::string, std::string>, std::less<>> activities_;
  std::atomic<std::uint64_t> activity_generation_{0};
  WakeAllSignal activity_changed_;

  mutable std::shared_mutex config_mutex_;
  SharedKeyRings workspace_keys_ = std::make_shared<const WorkspaceKeyRings>();
  WitnessClients witness_clients_;
  ReplicaState state_ = ReplicaState::off;
  WakeAllSignal config_changed_;
  async::Notify sync_requested_;

  std::atomic<std::uint64_t> requested_epoch_{0};
  std::atomic<std::uint64_t> reconciled_epoch_{0};
  std::atomic<std::uint64_t> checkpoint_count_{0};

  mutable std::mutex run_mutex_;
  std::optional<std::pair<std::uint64_t, CancelSignal>> current_run_;
  std::atomic<std::uint64_t> run_counter_{0};
  WakeAllSignal run_ended_;

  mutable std::mutex status_mutex_;
  ReplicaSyncStatus status_;
};

// Warning "parked encrypted records this build cannot apply yet; they retry after an update"
// (`db_sync::e2ee_sync`, field `parked_records`) when any were parked; nothing otherwise.
void e2ee_parked_notice(std::uint64_t parked_records);

}  // namespace db_sync
