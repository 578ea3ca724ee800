#pragma once
// The search index feeding: the task that keeps the full-text search index in step with app.db for
// the rest of the run.
//
// It waits for the database start-up (the migrations create the queue), queues a full rebuild when
// the index is new or was built by another projection version, then indexes the queue batch by batch;
// with the queue empty it waits for the next change of `search_index_dirty` (or, at the latest, the
// poll interval). A rebuild is written beside the index that answers; once the queue is empty the new
// index takes its place and then the projection version is written. A rebuild that an earlier run
// left unfinished goes on from the queue and the index built so far.
// Errors are logged and retried after the poll interval; a closed database pool, or an index closing
// for the end of the run, ends the task.
#include <search-plugin/search_index.hpp>
#include <search-plugin/search_queue.hpp>

#include <async/core.hpp>
#include <db-core/db.hpp>
#include <host/app_handle.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace brevanto {

struct SearchFeedingOptions {
  std::size_t batch_size = 200;
  async::Duration poll_interval = std::chrono::seconds(30);
};

// Returns at once when the application has no search index; ends with a log line when the database
// start-up failed. Otherwise runs feed_search_index until cancelled.
async::Task<void> start_search_index_feeding(host::AppHandle app, db_core::Db db);

async::Task<void> feed_search_index(std::shared_ptr<search_plugin::SearchIndex> index, db_core::Db db,
                                    SearchFeedingOptions options = {});

struct SearchFeedingError {
  std::string message;
  bool database_closed = false;  // or the index closing: the feeding ends
};

// When the index is new or the stored projection version is not this build's (0 also while an
// earlier rebuild has not finished): queues every live entity, begins a new index beside the old one,
// and gives true. A rebuild under way whose target is this projection and the stamp app.db wrote with
// version 0 is continued instead (true, nothing queued).
async::Task<std::expected<bool, SearchFeedingError>> begin_rebuild_if_needed(
    std::shared_ptr<search_plugin::SearchIndex> index, db_core::Db db);

// Reads up to `batch_size` pending entities (fewer once their texts pass 1 MB), writes their
// documents to the index and acknowledges them. Gives how many were read; 0 when the queue is empty.
async::Task<std::expected<std::size_t, SearchFeedingError>> index_pending_batch(
    std::shared_ptr<search_plugin::SearchIndex> index, db_core::Db db, std::size_t batch_size);

}  // namespace brevanto
