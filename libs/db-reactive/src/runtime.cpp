#include "db-reactive/runtime.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "async/broadcast.hpp"
#include "async/clock.hpp"
#include "async/select.hpp"
#include "async/watch.hpp"
#include "base/panic.hpp"

namespace db_reactive {
namespace {

using Changes = async::BroadcastReceiver<db_change::TableChange>;
using Received = std::expected<db_change::TableChange, async::BroadcastRecvError>;

// What one wait gathered: the highest sequence per changed table, or, after the receiver fell behind,
// the sequence up to which everything may have changed.
struct ChangeBatch {
  std::map<std::string, std::uint64_t> tables;
  std::optional<std::uint64_t> all;
};

async::Task<void> ready_now() { co_return; }

// The next announcement already queued, without waiting; none when the queue is empty.
async::Task<std::optional<Received>> try_recv(Changes* changes) {
  auto first = co_await async::select(changes->recv(), ready_now());
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

async::Task<void> drain(Changes* changes) {
  for (;;) {
    auto next = co_await try_recv(changes);
    if (!next || (!*next && next->error().kind == async::BroadcastRecvError::Kind::closed)) co_return;
  }
}

async::Task<std::optional<ChangeBatch>> next_change_batch(db_core::Db db, Changes* changes) {
  using Kind = async::BroadcastRecvError::Kind;
  auto first = co_await changes->recv();
  if (!first && first.error().kind == Kind::closed) co_return std::nullopt;
  ChangeBatch batch;
  if (first) {
    batch.tables.emplace(first->table, first->sequence);
    co_await async::sleep(kChangeGatherWindow);
    for (;;) {
      auto next = co_await try_recv(changes);
      if (!next) co_return batch;
      if (!*next) {
        if (next->error().kind == Kind::closed) co_return batch;
        break;  // fell behind while gathering
      }
      auto& sequence = batch.tables[(*next)->table];
      sequence = std::max(sequence, (*next)->sequence);
    }
  }
  co_await drain(changes);
  batch.tables.clear();
  batch.all = db.change_notifier().current_sequence();
  co_return batch;
}

async::Task<std::vector<RerunJob>> jobs_for_batch(LiveQueryContext context, ChangeBatch batch) {
  // With no subscription there is nothing to re-run, and no catalog to read: reading it after each
  // change of the schema (the migrations of a new database make 85) parses the whole schema again on a
  // connection of its own. A subscription made later reads after these changes anyway.
  if (context.registry.locked([](const SubscriptionRegistry::Data& data) { return data.entries.empty(); })) co_return std::vector<RerunJob>{};
  if (batch.all) co_return collect_stale_jobs(context.registry, *batch.all);

  std::uint64_t highest = 0;
  for (const auto& [table, sequence] : batch.tables) highest = std::max(highest, sequence);
  auto catalog = co_await load_schema_catalog(context.catalog, context.db, false);
  if (catalog) {
    // A name the catalog does not know may be a table created since it was read: read it again, once.
    const bool unknown = (*catalog)->objects.empty() ||
                         std::any_of(batch.tables.begin(), batch.tables.end(),
                                     [&](const auto& change) { return !(*catalog)->objects.contains(change.first); });
    if (unknown) catalog = co_await load_schema_catalog(context.catalog, context.db, true);
  }
  if (!catalog) co_return collect_stale_jobs(context.registry, highest);

  std::map<DependencyTarget, std::uint64_t> changed;
  for (const auto& [table, sequence] : batch.tables) {
    const auto targets = (*catalog)->name_targets.find(table);
    if (targets == (*catalog)->name_targets.end()) continue;
    for (const auto& target : targets->second) {
      auto& newest = changed[target];
      newest = std::max(newest, sequence);
    }
  }
  co_return jobs_for_changed_targets(context.registry, changed);
}

// None when the change channel has closed.
async::Task<std::optional<std::vector<RerunJob>>> next_jobs(LiveQueryContext context, Changes* changes) {
  auto batch = co_await next_change_batch(context.db, changes);
  if (!batch) co_return std::nullopt;
  co_return co_await jobs_for_batch(context, std::move(*batch));
}

// True when the loop is to stop.
async::Task<bool> stop_requested(async::WatchReceiver<bool>* stop) {
  auto changed = co_await stop->changed();
  if (!changed) co_return true;
  co_return stop->borrow_and_update();
}

async::Task<void> run_loop(LiveQueryContext context, Changes changes, async::WatchReceiver<bool> stop) {
  for (;;) {
    auto next = co_await async::select_fair(stop_requested(&stop), next_jobs(context, &changes));
    if (next.index() == 0) {
      if (std::get<0>(next)) co_return;
      continue;
    }
    auto jobs = std::get<1>(std::move(next));
    if (!jobs) co_return;
    co_await rerun_subscriptions(context.registry, context.db, std::move(*jobs));
  }
}

}  // namespace

struct LiveQueryRuntime::Control {
  explicit Control(async::WatchSender<bool> stop_signal) : stop(std::move(stop_signal)) {}
  async::WatchSender<bool> stop;
  std::mutex mutex;
  std::optional<async::JoinHandle<void>> task;
};

LiveQueryRuntime::LiveQueryRuntime(LiveQueryContext context, std::unique_ptr<Control> control)
    : context_(std::move(context)), control_(std::move(control)) {}

LiveQueryRuntime LiveQueryRuntime::start(db_core::Db db) {
  auto* runtime = async::Runtime::current();
  if (runtime == nullptr) base::panic("the live-query runtime needs an async runtime to start on");
  return start(std::move(db), runtime->executor());
}

LiveQueryRuntime LiveQueryRuntime::start(db_core::Db db, async::Executor executor) {
  LiveQueryContext context{db, SchemaCatalogCache{}, SubscriptionRegistry{}};
  // Subscribed before the task starts: nothing announced after start() returns is missed.
  auto changes = db.change_notifier().subscribe_changes();
  auto [stop, stop_rx] = async::watch<bool>(false);
  auto control = std::make_unique<Control>(std::move(stop));
  control->task.emplace(async::spawn(std::move(executor), run_loop(context, std::move(changes), std::move(stop_rx))));
  return LiveQueryRuntime(std::move(context), std::move(control));
}

LiveQueryRuntime::LiveQueryRuntime(LiveQueryRuntime&&) noexcept = default;

LiveQueryRuntime& LiveQueryRuntime::operator=(LiveQueryRuntime&& other) noexcept {
  if (this != &other) {
    shutdown();
    context_ = std::move(other.context_);
    control_ = std::move(other.control_);
  }
  return *this;
}

LiveQueryRuntime::~LiveQueryRuntime() { shutdown(); }

void LiveQueryRuntime::shutdown() {
  if (!control_) return;  // moved from
  (void)control_->stop.send(true);
  std::optional<async::JoinHandle<void>> task;
  {
    std::lock_guard lock(control_->mutex);
    task.swap(control_->task);
  }
  if (!task) return;
  task->cancel();
  task.reset();
  shut_down_registry(context_.registry);
}

async::Task<std::expected<SubscriptionRegistration, LiveQueryError>> LiveQueryRuntime::subscribe(
    std::string sql, db_execute::Params params, std::shared_ptr<EventSink> sink,
    std::shared_ptr<const QueryScope> scope) const {
  return subscribe_live_query(context_, std::move(sql), std::move(params), std::move(sink), std::move(scope));
}

async::Task<std::expected<void, LiveQueryError>> LiveQueryRuntime::remove_subscription(std::string id) const {
  return db_reactive::remove_subscription(context_.registry, std::move(id));
}

}  // namespace db_reactive
