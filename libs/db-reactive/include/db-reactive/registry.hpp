#pragma once
// The subscription registry: every live query the front end holds open, with its SQL and parameters,
// the sink its results go to, and its place in the dependency index (which targets it reads). The
// runtime loop turns changed targets into re-run jobs here; rerun_subscription runs a job and delivers
// its outcome; remove_subscription ends a subscription once no delivery of it is under way.
//
// Lifecycle of a reactive entry: Pending (registered, first result on its way) -> Active (watermark
// set: the sequence up to which its delivered result is current) -> Closing (unindexed; removed once
// idle). A non-reactive entry holds only its id and analysis and is never re-run.
//
// The registry lock is a plain mutex held only in short sections that never suspend: never across a
// query or a delivery. Because a re-run has no suspension point between counting a delivery in flight
// and accounting for it, cancelling the task that runs it can never leave a delivery counted.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "async/core.hpp"
#include "async/watch.hpp"
#include "db-core/db.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/query_event.hpp"
#include "db-reactive/query_run.hpp"
#include "db-reactive/records.hpp"

namespace db_reactive {

enum class SubscriptionStatus { Pending, Active, Closing };

struct SubscriptionQuery {
  std::string sql;
  db_execute::Params params;
  std::shared_ptr<const QueryScope> scope;  // null: the live-query policy
};

// What the runtime loop hands to rerun_subscription: copies, so the entry may change meanwhile.
struct RerunJob {
  std::string sql;
  db_execute::Params params;
  std::uint64_t key = 0;
  std::shared_ptr<const QueryScope> scope;
};

class DependencyIndex {
 public:
  std::uint64_t register_targets(const TargetSet& targets);
  // A key that is not there changes nothing.
  void unregister_key(std::uint64_t key);
  // The keys registered for any of the targets (a set of targets, or a map keyed by target).
  template <class Targets>
  std::unordered_set<std::uint64_t> affected_keys(const Targets& targets) const {
    std::unordered_set<std::uint64_t> keys;
    for (const auto& element : targets) {
      if constexpr (std::is_same_v<std::decay_t<decltype(element)>, DependencyTarget>) add_keys_of(element, keys);
      else add_keys_of(element.first, keys);
    }
    return keys;
  }
  bool empty() const { return targets_by_key_.empty() && keys_by_target_.empty(); }

 private:
  void add_keys_of(const DependencyTarget& target, std::unordered_set<std::uint64_t>& keys) const;

  std::unordered_map<std::uint64_t, TargetSet> targets_by_key_;
  std::unordered_map<DependencyTarget, std::unordered_set<std::uint64_t>, DependencyTargetHash> keys_by_target_;
  std::uint64_t next_key_ = 1;
};

// Orders one subscription's deliveries: a result read before one already delivered is dropped, so a
// slow run can never overwrite a newer result.
struct DeliveryLane {
  std::mutex mutex;
  std::uint64_t delivered_through = 0;  // the change sequence read before the last delivered run
};

struct ReactiveEntry {
  SubscriptionQuery query;
  SubscriptionStatus status = SubscriptionStatus::Pending;
  bool remove_when_idle = false;
  std::uint64_t watermark = 0;
  // The highest change sequence that selected the entry while it was Pending.
  std::uint64_t missed_while_pending = 0;
  std::shared_ptr<EventSink> sink;
  std::shared_ptr<DeliveryLane> lane;
  std::shared_ptr<async::WatchSender<std::uint64_t>> idle_signal;
  std::uint64_t key = 0;
  std::uint64_t deliveries_in_flight = 0;
  bool unindexed = false;
};

struct SubscriptionEntry {
  std::string id;
  std::optional<ReactiveEntry> reactive;  // none: non-reactive
  DependencyAnalysis dependencies;
};

// Shared handle: copies refer to one registry.
class SubscriptionRegistry {
 public:
  struct Data {
    DependencyIndex index;
    std::unordered_map<std::string, SubscriptionEntry> entries;
    std::unordered_map<std::uint64_t, std::string> ids_by_key;
    bool shut_down = false;  // removals no longer wait for deliveries
  };

  SubscriptionRegistry();

  // Runs `f(Data&)` under the registry lock; `f` must not suspend or block.
  template <class F>
  decltype(auto) locked(F&& f) const {
    std::lock_guard lock(state_->mutex);
    return std::forward<F>(f)(state_->data);
  }

 private:
  struct State {
    std::mutex mutex;
    Data data;
  };
  std::shared_ptr<State> state_;
};

// Enters a new entry (replacing one under the same id): reactive ones Pending and indexed under their
// targets, non-reactive ones with their analysis only. Gives a reactive entry's delivery lane.
std::shared_ptr<DeliveryLane> register_subscription(const SubscriptionRegistry& registry, std::string id, DependencyAnalysis analysis,
                           SubscriptionQuery query, std::shared_ptr<EventSink> sink);

// Pending -> Active. The first result was read after `start_sequence`. A catch-up run is due when a
// dependency changed after that (`dependency_sequence`, or a change that selected the entry while it was
// Pending); the entry's watermark is then `current_sequence`, which the catch-up run reads after, else
// `start_sequence`. Gives the catch-up job, if any; nothing for an entry that is gone or not Pending.
std::optional<RerunJob> activate_subscription(const SubscriptionRegistry& registry, const std::string& id,
                                              std::uint64_t start_sequence, std::uint64_t dependency_sequence,
                                              std::uint64_t current_sequence);

// Jobs for the Active entries that depend on a changed target whose sequence is above their watermark;
// Pending entries selected remember the sequence for their activation.
std::vector<RerunJob> jobs_for_changed_targets(const SubscriptionRegistry& registry,
                                               const std::map<DependencyTarget, std::uint64_t>& changed);
// Jobs for every Active entry whose watermark is below `threshold` (every Pending one remembers it).
std::vector<RerunJob> collect_stale_jobs(const SubscriptionRegistry& registry, std::uint64_t threshold);

// Delivers `event` to `sink`; a sink that throws fails the delivery ("query event delivery failed: ...").
std::expected<void, std::string> deliver_event(EventSink& sink, const QueryEvent& event);

// Delivers `event` (through deliver_event) as the result of a run that read after `read_sequence`, unless a later read was
// delivered already (then it succeeds without delivering).
std::expected<void, std::string> deliver_in_order(DeliveryLane& lane, EventSink& sink, const QueryEvent& event,
                                                  std::uint64_t read_sequence);

// Runs the job on `db` and delivers the outcome to an Active entry (not when it equals `previous`).
// A failed delivery closes the subscription for good. Reports nothing.
async::Task<void> rerun_subscription(SubscriptionRegistry registry, db_core::Db db, std::optional<QueryEvent> previous,
                                     RerunJob job);

// How many re-runs share one borrow of a connection before it goes back to the pool (so that a writer
// waiting for a connection is not held up by a long list).
inline constexpr std::size_t kRerunsPerBorrow = 64;

// Runs the jobs in order, in groups on one borrowed connection each (1, 2, 4, ... then kRerunsPerBorrow
// jobs), and after each borrow delivers their outcomes in the same order, as rerun_subscription does
// without a previous event. A cancelled caller stops at the next borrow.
async::Task<void> rerun_subscriptions(SubscriptionRegistry registry, db_core::Db db, std::vector<RerunJob> jobs);

// Unindexes the subscription at once and removes it once no delivery of it is under way (at once after
// shut_down_registry). "subscription not found: <id>" when it is not registered. Cancelled while it
// waits, the subscription is still removed by the delivery that ends last.
async::Task<std::expected<void, LiveQueryError>> remove_subscription(SubscriptionRegistry registry, std::string id);
// The same without waiting: closed at once, removed as soon as no delivery of it is under way. An id that
// is not registered changes nothing.
void close_subscription(const SubscriptionRegistry& registry, const std::string& id);

// From now on removals do not wait for deliveries.
void shut_down_registry(const SubscriptionRegistry& registry);

std::size_t subscription_count(const SubscriptionRegistry& registry);

}  // namespace db_reactive
