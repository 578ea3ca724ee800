#include "search/search_index_feeding.hpp"

#include "search/search_documents.hpp"

#include <async/broadcast.hpp>
#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <db-plugin/plugin.hpp>
#include <search-plugin/plugin.hpp>
#include <search-plugin/search_queue.hpp>

#include <optional>
#include <vector>

namespace brevanto {

namespace {

using search_plugin::acknowledge_entities;
using search_plugin::IndexChange;
using search_plugin::kSearchProjectionVersion;
using search_plugin::QueuedEntity;
using search_plugin::queue_full_rebuild;
using search_plugin::read_pending_entities;
using search_plugin::read_projection_version;
using search_plugin::write_projection_version;
using search_plugin::SearchIndex;
using Changes = async::BroadcastReceiver<db_change::TableChange>;

constexpr const char* kLogTarget = "search";
constexpr const char* kQueueTable = "search_index_dirty";

SearchFeedingError from(const db_core::Error& error) {
  return {error.to_string(), error.kind() == db_core::Error::Kind::pool_closed};
}
SearchFeedingError from(const search_plugin::SearchIndexError& error) { return {error.message}; }

struct PendingBatch {
  std::vector<QueuedEntity> entities;
  std::vector<IndexChange> changes;
};

std::expected<PendingBatch, db_core::Error> read_pending_batch(db_core::Connection& conn, std::size_t batch_size) {
  auto pending = read_pending_entities(conn, batch_size);
  if (!pending) return std::unexpected(pending.error());
  PendingBatch batch{std::move(*pending), {}};
  for (const auto& entity : batch.entities) {
    auto change = load_index_change(conn, entity.key);
    if (!change) return std::unexpected(change.error());
    if (*change) batch.changes.push_back(std::move(**change));
  }
  return batch;
}

// Returns on a change of the queue committed after sequence `covered`, after a lag (a change may have
// been missed), or, once the channel is closed, after `poll`.
async::Task<void> next_queue_change(Changes* changes, std::uint64_t covered, async::Duration poll) {
  for (;;) {
    auto change = co_await changes->recv();
    if (change) {
      if (change->table == kQueueTable && change->sequence > covered) co_return;
      continue;
    }
    if (change.error().kind == async::BroadcastRecvError::Kind::closed) co_await async::sleep(poll);
    co_return;
  }
}

struct RebuildProgress {
  bool checked = false;
  bool running = false;
  std::size_t indexed = 0;
};

async::Task<std::expected<void, SearchFeedingError>> finish_rebuild(db_core::Db db) {
  auto write = [](db_core::Connection& conn) { return write_projection_version(conn, kSearchProjectionVersion); };
  auto written = co_await db.run(std::move(write));
  if (!written) co_return std::unexpected(from(written.error()));
  co_return std::expected<void, SearchFeedingError>{};
}

// One step of the feeding: the rebuild check first, then one batch; true when the queue was empty.
async::Task<std::expected<bool, SearchFeedingError>> feed_once(std::shared_ptr<SearchIndex> index, db_core::Db db,
                                                               std::size_t batch_size, RebuildProgress* rebuild) {
  if (!rebuild->checked) {
    auto started = co_await begin_rebuild_if_needed(index, db);
    if (!started) co_return std::unexpected(std::move(started.error()));
    *rebuild = {.checked = true, .running = *started};
  }
  auto handled = co_await index_pending_batch(index, db, batch_size);
  if (!handled) co_return std::unexpected(std::move(handled.error()));
  if (*handled > 0) {
    if (rebuild->running) rebuild->indexed += *handled;
    co_return false;
  }
  if (rebuild->running) {
    auto finished = co_await finish_rebuild(db);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    rebuild->running = false;
    base::log::info(kLogTarget, "search_index_rebuilt", {{"entities", rebuild->indexed}});
  }
  co_return true;
}

}  // namespace

async::Task<std::expected<bool, SearchFeedingError>> begin_rebuild_if_needed(std::shared_ptr<SearchIndex> index,
                                                                             db_core::Db db) {
  auto check_index = [index] { return index->needs_full_reindex(); };
  auto index_is_new = co_await async::run_blocking(std::move(check_index));
  if (!index_is_new) co_return std::unexpected(from(index_is_new.error()));
  auto read_version = [](db_core::Connection& conn) { return read_projection_version(conn); };
  auto version = co_await db.run(std::move(read_version));
  if (!version) co_return std::unexpected(from(version.error()));
  if (!*index_is_new && *version == kSearchProjectionVersion) co_return false;

  // The queue first: should the run end between the two steps, the projection version (now 0)
  // starts the rebuild again at the next start.
  auto queue_all = [](db_core::Connection& conn) { return queue_full_rebuild(conn); };
  auto queued = co_await db.run(std::move(queue_all));
  if (!queued) co_return std::unexpected(from(queued.error()));
  auto reset = [index] { return index->reset_for_full_reindex(); };
  auto emptied = co_await async::run_blocking(std::move(reset));
  if (!emptied) co_return std::unexpected(from(emptied.error()));
  base::log::info(kLogTarget, "search_index_rebuild_started",
                  {{"entities", *queued}, {"new_index", *index_is_new}, {"projection_version", *version}});
  co_return true;
}

async::Task<std::expected<std::size_t, SearchFeedingError>> index_pending_batch(std::shared_ptr<SearchIndex> index,
                                                                                db_core::Db db,
                                                                                std::size_t batch_size) {
  auto read = [batch_size](db_core::Connection& conn) { return read_pending_batch(conn, batch_size); };
  auto batch = co_await db.run(std::move(read));
  if (!batch) co_return std::unexpected(from(batch.error()));
  if (batch->entities.empty()) co_return 0;

  auto write = [&index, &batch] { return index->apply(batch->changes); };
  auto written = co_await async::run_blocking(std::move(write));
  if (!written) co_return std::unexpected(from(written.error()));
  auto acknowledge = [&batch](db_core::Connection& conn) { return acknowledge_entities(conn, batch->entities); };
  auto acknowledged = co_await db.run(std::move(acknowledge));
  if (!acknowledged) co_return std::unexpected(from(acknowledged.error()));
  co_return batch->entities.size();
}

async::Task<void> feed_search_index(std::shared_ptr<SearchIndex> index, db_core::Db db, SearchFeedingOptions options) {
  // Subscribed before the first read, so that no change after it goes unnoticed.
  auto changes = db.change_notifier().subscribe_changes();
  RebuildProgress rebuild;
  std::string last_error;
  for (;;) {
    const auto covered = db.change_notifier().latest_sequence(kQueueTable).value_or(0);
    auto idle = co_await feed_once(index, db, options.batch_size, &rebuild);
    if (!idle) {
      if (idle.error().database_closed) {
        base::log::info(kLogTarget, "search_index_feeding_stopped", {{"reason", idle.error().message}});
        co_return;
      }
      if (idle.error().message != last_error) {
        base::log::warn(kLogTarget, "search_index_feeding_failed", {{"error", idle.error().message}});
        last_error = idle.error().message;
      }
      co_await async::sleep(options.poll_interval);
      continue;
    }
    last_error.clear();
    if (*idle) co_await async::select(next_queue_change(&changes, covered, options.poll_interval),
                                      async::sleep(options.poll_interval));
  }
}

async::Task<void> start_search_index_feeding(host::AppHandle app, db_core::Db db) {
  auto search = app.try_state<search_plugin::SearchPluginState>();
  if (!search || !search->index) co_return;
  auto database = app.try_state<db_plugin::DbPluginState>();
  if (!database || !database->runtime) {
    base::log::info(kLogTarget, "search_index_feeding_skipped", {{"reason", "the database plugin is not registered"}});
    co_return;
  }
  auto runtime = database->runtime;
  auto ready = co_await runtime->startup().wait_for_startup_result();
  if (!ready) {
    base::log::info(kLogTarget, "search_index_feeding_skipped", {{"reason", ready.error().to_string()}});
    co_return;
  }
  auto index = search->index;
  co_await feed_search_index(std::move(index), std::move(db));
}

}  // namespace brevanto
