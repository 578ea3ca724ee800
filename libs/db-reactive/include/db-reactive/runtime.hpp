#pragma once
// The live-query runtime of one database: a background task that turns change announcements into
// re-runs of exactly the live queries that read a changed table, plus subscribe and unsubscribe.
//
//   auto live = db_reactive::LiveQueryRuntime::start(db);         // on a runtime thread
//   auto registration = co_await live.subscribe(sql, params, sink);  // first result delivered to `sink`
//   ... every commit to a table the query reads delivers the new rows to `sink` ...
//   co_await live.remove_subscription(registration->id);
//
// The loop waits for a change, gathers what arrives within 10 ms into one batch, maps the changed tables
// to dependency targets through the schema catalog and re-runs, one after another, the Active
// subscriptions whose watermark is below a changed target's sequence. A receiver that fell behind the
// change broadcast re-runs every subscription not known to be current.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "async/core.hpp"
#include "async/task.hpp"
#include "db-core/db.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/query_event.hpp"
#include "db-reactive/query_run.hpp"
#include "db-reactive/records.hpp"
#include "db-reactive/registry.hpp"
#include "db-reactive/schema_catalog.hpp"

namespace db_reactive {

inline constexpr auto kChangeGatherWindow = std::chrono::milliseconds(10);

// What subscribe and the loop share; copies share everything.
struct LiveQueryContext {
  db_core::Db db;
  SchemaCatalogCache catalog;
  SubscriptionRegistry registry;
};

// Analyses the query, registers it, delivers its first result (rows or error) to `sink` before
// returning, and brings it up to date with changes committed meanwhile. A first delivery that fails
// removes the subscription again: "failed to send query event: <sink's text>". With a `scope`, every run
// of the query (the first and each re-run) is under it (query_run.hpp).
async::Task<std::expected<SubscriptionRegistration, LiveQueryError>> subscribe_live_query(
    LiveQueryContext context, std::string sql, db_execute::Params params, std::shared_ptr<EventSink> sink,
    std::shared_ptr<const QueryScope> scope = nullptr);

class LiveQueryRuntime {
 public:
  // Subscribes to the database's changes and spawns the loop on the current runtime (or `executor`).
  static LiveQueryRuntime start(db_core::Db db);
  static LiveQueryRuntime start(db_core::Db db, async::Executor executor);

  LiveQueryRuntime(LiveQueryRuntime&&) noexcept;
  LiveQueryRuntime& operator=(LiveQueryRuntime&&) noexcept;
  ~LiveQueryRuntime();

  async::Task<std::expected<SubscriptionRegistration, LiveQueryError>> subscribe(
      std::string sql, db_execute::Params params, std::shared_ptr<EventSink> sink,
      std::shared_ptr<const QueryScope> scope = nullptr) const;
  // Returns once no delivery of the subscription is under way (at once after shutdown).
  async::Task<std::expected<void, LiveQueryError>> remove_subscription(std::string id) const;

  // Stops the loop (a re-run under way is abandoned at its next wait) and lets removals stop waiting
  // for deliveries. Idempotent; the destructor calls it.
  void shutdown();

  const LiveQueryContext& context() const { return context_; }

 private:
  struct Control;
  LiveQueryRuntime(LiveQueryContext context, std::unique_ptr<Control> control);

  LiveQueryContext context_;
  std::unique_ptr<Control> control_;
};

}  // namespace db_reactive
