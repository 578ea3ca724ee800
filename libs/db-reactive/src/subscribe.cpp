#include "db-reactive/dependency_analysis.hpp"
#include "db-reactive/query_run.hpp"
#include "db-reactive/runtime.hpp"
#include "subscription_id.hpp"

namespace db_reactive {
namespace {

// The latest change sequence of the tables behind the targets; `start` when none changed or the catalog
// cannot be read.
async::Task<std::uint64_t> dependency_sequence(LiveQueryContext context, TargetSet targets, std::uint64_t start) {
  auto catalog = co_await load_schema_catalog(context.catalog, context.db, false);
  if (!catalog) co_return start;
  std::optional<std::uint64_t> latest;
  for (const auto& target : targets) {
    const auto names = (*catalog)->target_names.find(target);
    if (names == (*catalog)->target_names.end()) continue;
    for (const auto& name : names->second) {
      const auto sequence = context.db.change_notifier().latest_sequence(name);
      if (sequence && (!latest || *sequence > *latest)) latest = sequence;
    }
  }
  co_return latest.value_or(start);
}

// Closes a registered subscription when the subscribe ends without handing out its id: a failed first
// delivery, a throw, or a cancel at any await.
class CloseUnlessKept {
 public:
  CloseUnlessKept(SubscriptionRegistry registry, std::string id) : registry_(std::move(registry)), id_(std::move(id)) {}
  ~CloseUnlessKept() {
    if (!kept_) close_subscription(registry_, id_);
  }
  CloseUnlessKept(const CloseUnlessKept&) = delete;
  CloseUnlessKept& operator=(const CloseUnlessKept&) = delete;

  void keep() { kept_ = true; }

 private:
  SubscriptionRegistry registry_;
  std::string id_;
  bool kept_ = false;
};

}  // namespace

async::Task<std::expected<SubscriptionRegistration, LiveQueryError>> subscribe_live_query(
    LiveQueryContext context, std::string sql, db_execute::Params params, std::shared_ptr<EventSink> sink,
    std::shared_ptr<const QueryScope> scope) {
  const auto& notifier = context.db.change_notifier();
  // The first run reads after this: it includes every change up to here.
  const auto start = notifier.current_sequence();
  auto analysis = co_await analyse_query_dependencies(context.db, context.catalog, sql);
  auto id = new_subscription_id();

  SubscriptionQuery query{sql, params, scope};
  const auto lane = register_subscription(context.registry, id, analysis, std::move(query), sink);
  CloseUnlessKept registered(context.registry, id);
  auto rows = co_await run_subscription_query(context.db, sql, params, scope);
  const auto first = to_query_event(std::move(rows));
  const auto delivered = lane ? deliver_in_order(*lane, *sink, first, start) : deliver_event(*sink, first);
  if (!delivered) {
    LiveQueryError::SendFailed failed{delivered.error()};
    co_return std::unexpected(LiveQueryError(std::move(failed)));
  }

  SubscriptionRegistration registration{id, analysis};
  if (!analysis.is_reactive()) {
    registered.keep();
    co_return registration;
  }

  // Changes committed since `start` reached the subscription either through the dependency sequence or
  // by selecting it while it was Pending; activation then asks for a catch-up run. Later ones find it
  // Active and are the loop's.
  const auto dependencies = co_await dependency_sequence(context, analysis.targets(), start);
  const auto current = notifier.current_sequence();
  auto catch_up = activate_subscription(context.registry, id, start, dependencies, current);
  if (catch_up) {
    std::optional<QueryEvent> previous = first;
    co_await rerun_subscription(context.registry, context.db, std::move(previous), std::move(*catch_up));
  }
  registered.keep();
  co_return registration;
}

}  // namespace db_reactive
