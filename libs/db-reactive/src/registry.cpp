#include "db-reactive/registry.hpp"

#include <algorithm>
#include <exception>
#include <span>

#include "async/task.hpp"
#include "base/panic.hpp"
#include "db-reactive/query_run.hpp"

namespace db_reactive {
namespace {

using Data = SubscriptionRegistry::Data;

void unindex(Data& data, ReactiveEntry& entry) {
  if (entry.unindexed) return;
  entry.unindexed = true;
  data.ids_by_key.erase(entry.key);
  data.index.unregister_key(entry.key);
}

void remove_entry(Data& data, const std::string& id) {
  const auto found = data.entries.find(id);
  if (found == data.entries.end()) return;
  if (found->second.reactive) unindex(data, *found->second.reactive);
  data.entries.erase(found);
}

void wake_idle_waiters(const ReactiveEntry& entry) {
  entry.idle_signal->send_modify([](std::uint64_t& wakes) { ++wakes; });
}

RerunJob job_for(const ReactiveEntry& entry) {
  return RerunJob{entry.query.sql, entry.query.params, entry.key, entry.query.scope};
}

// The entry an indexed key stands for, when it has a query.
SubscriptionEntry* entry_of_key(Data& data, std::uint64_t key) {
  const auto id_of_key = data.ids_by_key.find(key);
  if (id_of_key == data.ids_by_key.end()) return nullptr;
  const auto found = data.entries.find(id_of_key->second);
  if (found == data.entries.end() || !found->second.reactive) return nullptr;
  return &found->second;
}

}  // namespace

std::uint64_t DependencyIndex::register_targets(const TargetSet& targets) {
  const auto key = next_key_++;
  for (const auto& target : targets) keys_by_target_[target].insert(key);
  targets_by_key_.insert_or_assign(key, targets);
  return key;
}

void DependencyIndex::unregister_key(std::uint64_t key) {
  const auto found = targets_by_key_.find(key);
  if (found == targets_by_key_.end()) return;
  for (const auto& target : found->second) {
    const auto keys = keys_by_target_.find(target);
    if (keys == keys_by_target_.end()) continue;
    keys->second.erase(key);
    if (keys->second.empty()) keys_by_target_.erase(keys);
  }
  targets_by_key_.erase(found);
}

void DependencyIndex::add_keys_of(const DependencyTarget& target, std::unordered_set<std::uint64_t>& keys) const {
  const auto found = keys_by_target_.find(target);
  if (found != keys_by_target_.end()) keys.insert(found->second.begin(), found->second.end());
}

SubscriptionRegistry::SubscriptionRegistry() : state_(std::make_shared<State>()) {}

std::shared_ptr<DeliveryLane> register_subscription(const SubscriptionRegistry& registry, std::string id,
                                                    DependencyAnalysis analysis, SubscriptionQuery query,
                                                    std::shared_ptr<EventSink> sink) {
  return registry.locked([&](Data& data) {
    remove_entry(data, id);
    SubscriptionEntry entry{id, std::nullopt, analysis};
    if (analysis.is_reactive()) {
      auto& reactive = entry.reactive.emplace();
      reactive.query = std::move(query);
      reactive.sink = std::move(sink);
      reactive.lane = std::make_shared<DeliveryLane>();
      reactive.idle_signal = std::make_shared<async::WatchSender<std::uint64_t>>(async::watch<std::uint64_t>(0).first);
      reactive.key = data.index.register_targets(analysis.targets());
      data.ids_by_key.emplace(reactive.key, id);
    }
    auto lane = entry.reactive ? entry.reactive->lane : nullptr;
    data.entries.insert_or_assign(std::move(id), std::move(entry));
    return lane;
  });
}

std::optional<RerunJob> activate_subscription(const SubscriptionRegistry& registry, const std::string& id,
                                              std::uint64_t start_sequence, std::uint64_t dependency_sequence,
                                              std::uint64_t current_sequence) {
  return registry.locked([&](Data& data) -> std::optional<RerunJob> {
    const auto found = data.entries.find(id);
    if (found == data.entries.end() || !found->second.reactive) return std::nullopt;
    auto& entry = *found->second.reactive;
    if (entry.status != SubscriptionStatus::Pending) return std::nullopt;
    entry.status = SubscriptionStatus::Active;
    const bool catch_up = dependency_sequence > start_sequence || entry.missed_while_pending > start_sequence;
    entry.watermark = catch_up ? std::max(current_sequence, start_sequence) : start_sequence;
    if (!catch_up) return std::nullopt;
    return job_for(entry);
  });
}

std::vector<RerunJob> jobs_for_changed_targets(const SubscriptionRegistry& registry,
                                               const std::map<DependencyTarget, std::uint64_t>& changed) {
  return registry.locked([&](Data& data) {
    std::vector<RerunJob> jobs;
    for (const auto key : data.index.affected_keys(changed)) {
      auto* entry = entry_of_key(data, key);
      if (!entry) continue;
      auto& reactive = *entry->reactive;
      std::uint64_t newest = 0;
      for (const auto& target : entry->dependencies.targets()) {
        const auto found = changed.find(target);
        if (found != changed.end()) newest = std::max(newest, found->second);
      }
      if (reactive.status == SubscriptionStatus::Pending) {
        reactive.missed_while_pending = std::max(reactive.missed_while_pending, newest);
      } else if (reactive.status == SubscriptionStatus::Active && newest > reactive.watermark) {
        jobs.push_back(job_for(reactive));
      }
    }
    return jobs;
  });
}

std::vector<RerunJob> collect_stale_jobs(const SubscriptionRegistry& registry, std::uint64_t threshold) {
  return registry.locked([&](Data& data) {
    std::vector<RerunJob> jobs;
    for (auto& [id, entry] : data.entries) {
      if (!entry.reactive) continue;
      auto& reactive = *entry.reactive;
      if (reactive.status == SubscriptionStatus::Pending)
        reactive.missed_while_pending = std::max(reactive.missed_while_pending, threshold);
      else if (reactive.status == SubscriptionStatus::Active && reactive.watermark < threshold)
        jobs.push_back(job_for(reactive));
    }
    return jobs;
  });
}

std::expected<void, std::string> deliver_event(EventSink& sink, const QueryEvent& event) {
  try {
    return sink.deliver(event);
  } catch (...) {
    return std::unexpected("query event delivery failed: " + base::describe_exception(std::current_exception()));
  }
}

std::expected<void, std::string> deliver_in_order(DeliveryLane& lane, EventSink& sink, const QueryEvent& event,
                                                  std::uint64_t read_sequence) {
  std::lock_guard lock(lane.mutex);
  if (read_sequence < lane.delivered_through) return {};
  auto delivered = deliver_event(sink, event);
  if (delivered) lane.delivered_through = read_sequence;
  return delivered;
}

namespace {

// Delivers the outcome of a run that read after `read_sequence` to the Active entry of `key` (not when it
// equals `previous`). A failed delivery closes the subscription for good.
void deliver_rerun(const SubscriptionRegistry& registry, const std::optional<QueryEvent>& previous, std::uint64_t key,
                   std::uint64_t read_sequence, const QueryEvent& event) {
  std::string id;
  std::shared_ptr<EventSink> sink;
  std::shared_ptr<DeliveryLane> lane;
  const bool started = registry.locked([&](Data& data) {
    auto* entry = entry_of_key(data, key);
    if (!entry) return false;
    auto& reactive = *entry->reactive;
    if (reactive.status != SubscriptionStatus::Active) return false;
    if (previous && same_event(*previous, event)) return false;
    ++reactive.deliveries_in_flight;
    id = entry->id;
    sink = reactive.sink;
    lane = reactive.lane;
    return true;
  });
  if (!started) return;

  const auto delivered = deliver_in_order(*lane, *sink, event, read_sequence);

  registry.locked([&](Data& data) {
    const auto found = data.entries.find(id);
    if (found == data.entries.end() || !found->second.reactive) return;
    auto& reactive = *found->second.reactive;
    const auto before = reactive.deliveries_in_flight;
    if (reactive.deliveries_in_flight > 0) --reactive.deliveries_in_flight;
    if (!delivered) {
      reactive.status = SubscriptionStatus::Closing;
      reactive.remove_when_idle = true;
      unindex(data, reactive);
    }
    if (before < 2) {
      wake_idle_waiters(reactive);
      if (reactive.status == SubscriptionStatus::Closing && reactive.remove_when_idle) remove_entry(data, id);
    }
  });
}

struct RerunOutcome {
  std::uint64_t read_sequence = 0;
  QueryEvent event;
};

}  // namespace

async::Task<void> rerun_subscription(SubscriptionRegistry registry, db_core::Db db, std::optional<QueryEvent> previous,
                                     RerunJob job) {
  // Everything the run includes was committed before this read.
  const auto read_sequence = db.change_notifier().current_sequence();
  auto outcome = co_await run_subscription_query(db, std::move(job.sql), std::move(job.params), std::move(job.scope));
  // From here to the end nothing suspends: a delivery counted in flight is always accounted for.
  deliver_rerun(registry, previous, job.key, read_sequence, to_query_event(std::move(outcome)));
}

async::Task<void> rerun_subscriptions(SubscriptionRegistry registry, db_core::Db db, std::vector<RerunJob> jobs) {
  const auto& notifier = db.change_notifier();
  // Groups grow 1, 2, 4, ... up to kRerunsPerBorrow: the first outcome is delivered as soon as before.
  std::size_t group_size = 1;
  for (std::size_t first = 0; first < jobs.size(); first += group_size, group_size = std::min(2 * group_size, kRerunsPerBorrow)) {
    if (first > 0) co_await async::yield_now();  // a shutdown meanwhile stops the list here
    const std::span<const RerunJob> group(jobs.data() + first, std::min(group_size, jobs.size() - first));
    std::vector<RerunOutcome> outcomes;
    outcomes.reserve(group.size());
    {
      auto conn = co_await db.acquire();
      if (!conn) {
        const auto read_sequence = notifier.current_sequence();
        for (std::size_t i = 0; i < group.size(); ++i)
          outcomes.push_back({read_sequence, QueryEvent::error(conn.error().to_string())});
      } else {
        auto run_group = [&](db_core::Connection& c) -> std::expected<void, db_core::Error> {
          for (const auto& job : group) {
            // Everything the run includes was committed before this read.
            const auto read_sequence = notifier.current_sequence();
            outcomes.push_back({read_sequence, to_query_event(run_subscription_query_on(c, job.sql, job.params, job.scope.get()))});
          }
          return {};
        };
        auto ran = co_await conn->run(run_group);
        // A worker that could not take the group fails every job it did not run.
        while (!ran && outcomes.size() < group.size())
          outcomes.push_back({notifier.current_sequence(), QueryEvent::error(ran.error().to_string())});
      }
    }  // the connection goes back before anything is delivered
    // From here to the next borrow nothing suspends: a delivery counted in flight is always accounted for.
    for (std::size_t i = 0; i < outcomes.size(); ++i)
      deliver_rerun(registry, std::nullopt, group[i].key, outcomes[i].read_sequence, outcomes[i].event);
  }
}

namespace {

enum class Closed { not_found, removed, closing };

// Closing and unindexed; removed now when no delivery of it is under way (or after shut_down_registry),
// else by the delivery that ends last. `idle` then hears when a delivery ends.
Closed close_entry(Data& data, const std::string& id, std::optional<async::WatchReceiver<std::uint64_t>>* idle) {
  const auto found = data.entries.find(id);
  if (found == data.entries.end()) return Closed::not_found;
  if (!found->second.reactive) {
    data.entries.erase(found);
    return Closed::removed;
  }
  auto& reactive = *found->second.reactive;
  reactive.status = SubscriptionStatus::Closing;
  reactive.remove_when_idle = true;  // also when the remover stops waiting
  unindex(data, reactive);
  if (reactive.deliveries_in_flight == 0 || data.shut_down) {
    data.entries.erase(found);
    return Closed::removed;
  }
  // Registered before the lock is released, so a wake-up in between is not lost.
  if (idle) idle->emplace(reactive.idle_signal->subscribe());
  return Closed::closing;
}

}  // namespace

void close_subscription(const SubscriptionRegistry& registry, const std::string& id) {
  registry.locked([&](Data& data) { (void)close_entry(data, id, nullptr); });
}

async::Task<std::expected<void, LiveQueryError>> remove_subscription(SubscriptionRegistry registry, std::string id) {
  for (bool first = true;; first = false) {
    std::optional<async::WatchReceiver<std::uint64_t>> idle;
    const auto closed = registry.locked([&](Data& data) { return close_entry(data, id, &idle); });
    // Gone after a wait: the last delivery removed it.
    if (closed == Closed::not_found && first) {
      co_return std::unexpected(LiveQueryError(LiveQueryError::SubscriptionNotFound{id}));
    }
    if (closed != Closed::closing) co_return std::expected<void, LiveQueryError>{};
    (void)co_await idle->changed();
  }
}

void shut_down_registry(const SubscriptionRegistry& registry) {
  registry.locked([](Data& data) {
    data.shut_down = true;
    for (const auto& [id, entry] : data.entries)
      if (entry.reactive) wake_idle_waiters(*entry.reactive);
  });
}

std::size_t subscription_count(const SubscriptionRegistry& registry) {
  return registry.locked([](const Data& data) { return data.entries.size(); });
}

}  // namespace db_reactive
