#pragma once
// The hook object the RezavOviv runtime calls around each send/receive cycle: whether to hold the
// cycle back (an activity while the replica is not off), a reset (the current run is cancelled), and
// the before-send and after-receive operations. These decide from the replica state whether anything
// is to be done, run the encrypted layer's pre-sync or post-sync step as a preemptible run, and turn
// a run an activity preempted into an answer that ends or defers the cycle. The steps themselves are
// given to the hooks by whoever builds them (the cycle's encryption and decryption).
#include <functional>
#include <memory>
#include <optional>

#include <async/core.hpp>
#include <db-app/sync_results.hpp>
#include <db-core/db.hpp>

#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

// proceed: send, then receive; receive_only: skip this send; cancelled: end without sending or
// receiving (also when an activity preempted the step).
enum class BeforeSendOutcome : std::uint8_t { proceed = 0, receive_only = 1, cancelled = 2 };

// follow_up: more encrypted-sync work waits; cancelled: end the cycle as deferred, its results not
// recorded (also when an activity preempted the step).
struct AfterReceiveOutcome {
  bool follow_up = false;
  bool cancelled = false;
  bool operator==(const AfterReceiveOutcome&) const = default;
};

// What one step of a cycle works on: the configuration read when the hook was called and the run's
// signal.
struct ReplicaHookRun {
  ReplicaConfigSnapshot config;
  CancelSignal cancel;
  db_core::Db db;
};
using PreSyncStep = std::function<async::Task<WitnessResult<BeforeSendOutcome>>(ReplicaHookRun)>;
using PostSyncStep = std::function<async::Task<WitnessResult<AfterReceiveOutcome>>(
    ReplicaHookRun, std::optional<db_app::NetworkReceiveResult>)>;

class RezavovivReplicaHooks {
 public:
  virtual ~RezavovivReplicaHooks() = default;
  virtual bool should_defer() const = 0;
  virtual void reset() = 0;
  virtual async::Task<WitnessResult<BeforeSendOutcome>> before_send(db_core::Db db) = 0;
  virtual async::Task<WitnessResult<AfterReceiveOutcome>> after_receive(
      db_core::Db db, std::optional<db_app::NetworkReceiveResult> receive) = 0;
};

class E2eeReplicaHooks final : public RezavovivReplicaHooks {
 public:
  E2eeReplicaHooks(std::shared_ptr<E2eeSyncService> service, PreSyncStep pre_sync, PostSyncStep post_sync)
      : service_(std::move(service)), pre_sync_(std::move(pre_sync)), post_sync_(std::move(post_sync)) {}

  // False while the replica is off; otherwise whether an activity is registered.
  bool should_defer() const override;
  // Cancels the current run; returns at once.
  void reset() override;
  // Off (or no step): proceed at once, no run registered.
  async::Task<WitnessResult<BeforeSendOutcome>> before_send(db_core::Db db) override;
  // Off (or no step): nothing to follow up, the epoch untouched. Otherwise a receive that brought
  // chunks, or ended incomplete without an error or failure, requests a reconciliation at the call,
  // before the step runs.
  async::Task<WitnessResult<AfterReceiveOutcome>> after_receive(
      db_core::Db db, std::optional<db_app::NetworkReceiveResult> receive) override;

 private:
  std::shared_ptr<E2eeSyncService> service_;
  PreSyncStep pre_sync_;
  PostSyncStep post_sync_;
};

}  // namespace db_sync
