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
using search_plugin::read_projection_state;
using search_plugin::RebuildTarget;
using search_plugin::write_projection_version;
using search_plugin::SearchIndex;
using Changes = async::BroadcastReceiver<db_change::TableChange>;

constexpr const char* kLogTarget = "search";
constexpr const char* kQueueTable = "search_index_dirty";
// The text of a batch, at most (one entity more may pass it): some 150,000 words.
constexpr std::size_t kBatchTextBudget = 1 << 20;

SearchFeedingError from(const db_core::Error& error) {
  return {error.to_string(), error.kind() == db_core::Error::Kind::pool_closed};
}
// An index closing for the end of the run ends the feeding as a closed database does.
SearchFeedingError from(const search_plugin::SearchIndexError& error) { return {error.message, error.closing}; }

struct PendingBatch {
  std::vector<QueuedEntity> entities;
  std::vector<IndexChange> changes;
};

// Up to `batch_size` entities, fewer once their texts pass `text_budget` bytes: a batch of long
// transcripts is read and written in a bounded time, and nothing waits long behind it.
std::expected<PendingBatch, db_core::Error> read_pending_batch(db_core::Connection& conn, std::size_t batch_size,
                                                               std::size_t text_budget) {
  auto pending = read_pending_entities(conn, batch_size);
  if (!pending) return std::unexpected(pending.error());
  PendingBatch batch{std::move(*pending), {}};
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < batch.entities.size(); ++i) {
    if (bytes >= text_budget) {
      batch.entities.resize(i);
      break;
    }
    auto change = load_index_change(conn, batch.entities[i].key);
    if (!change) return std::unexpected(change.error());
    if (!*change) continue;
    if ((*change)->text) bytes += (*change)->text->title.size() + (*change)->text->body.size();
    batch.changes.push_back(std::move(**change));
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

// The index built takes the place of the old one, then the projection version says it is complete.
async::Task<std::expected<void, SearchFeedingError>> finish_rebuild(std::shared_ptr<SearchIndex> index, db_core::Db db) {
  auto switch_index = [index] { return index->finish_rebuild(); };
  auto switched = co_await async::run_blocking(std::move(switch_index));
  if (!switched) co_return std::unexpected(from(switched.error()));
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
    auto finished = co_await finish_rebuild(index, db);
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
  auto read_state = [](db_core::Connection& conn) { return read_projection_state(conn); };
  auto state = co_await db.run(std::move(read_state));
  if (!state) co_return std::unexpected(from(state.error()));
  const auto under_way = index->rebuild_under_way();
  if (!*index_is_new && state->version == kSearchProjectionVersion) {
    if (under_way) {
      auto discard = [index] { return index->discard_rebuild(); };
      if (auto discarded = co_await async::run_blocking(std::move(discard)); !discarded)
        co_return std::unexpected(from(discarded.error()));
    }
    co_return false;
  }
  // A rebuild of this projection that this database asked for and an earlier run did not finish goes
  // on from the queue and what it built.
  const RebuildTarget resumable{kSearchProjectionVersion, state->updated_at};
  if (state->version == 0 && under_way == resumable) {
    base::log::info(kLogTarget, "search_index_rebuild_resumed", {{"new_index", *index_is_new}});
    co_return true;
  }

  // The queue first: should the run end between the two steps, the projection version (now 0, its
  // stamp new) starts the rebuild again at the next start.
  auto queue_all = [](db_core::Connection& conn) { return queue_full_rebuild(conn); };
  auto queued = co_await db.run(std::move(queue_all));
  if (!queued) co_return std::unexpected(from(queued.error()));
  auto begin = [index, target = RebuildTarget{kSearchProjectionVersion, queued->stamp}] { return index->begin_rebuild(target); };
  auto begun = co_await async::run_blocking(std::move(begin));
  if (!begun) co_return std::unexpected(from(begun.error()));
  base::log::info(kLogTarget, "search_index_rebuild_started",
                  {{"entities", queued->entities}, {"new_index", *index_is_new}, {"projection_version", state->version}});
  co_return true;
}

async::Task<std::expected<std::size_t, SearchFeedingError>> index_pending_batch(std::shared_ptr<SearchIndex> index,
                                                                                db_core::Db db,
                                                                                std::size_t batch_size) {
  auto read = [batch_size](db_core::Connection& conn) { return read_pending_batch(conn, batch_size, kBatchTextBudget); };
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
