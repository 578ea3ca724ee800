#pragma once
// The database side of the search index: the queue `search_index_dirty` that the schema's triggers
// fill, and the projection version in `search_index_state`.
//
// An entity is pending while its row's generation is above its acknowledged generation. The feeding
// reads pending rows oldest first, indexes them, and acknowledges each one only when its generation
// is still the one it read: a row queued again in the meantime stays pending and is indexed again.
// Rows are never deleted.
#include "search-plugin/search_index.hpp"

#include <db-core/error.hpp>
#include <db-core/sqlite.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace search_plugin {

// The version of the search documents that the desktop app's feeding builds (its search_documents);
// raise it when they change, and every index is built again.
inline constexpr std::int64_t kSearchProjectionVersion = 4;

struct QueuedEntity {
  DocumentKey key;
  std::int64_t generation = 0;
};

// Up to `limit` pending rows ordered by queued_at, entity type and entity id.
std::expected<std::vector<QueuedEntity>, db_core::Error> read_pending_entities(db_core::Connection& conn,
                                                                               std::size_t limit);

// One transaction; a row whose generation moved on is left pending.
std::expected<void, db_core::Error> acknowledge_entities(db_core::Connection& conn,
                                                         std::span<const QueuedEntity> entities);

// The number of pending rows.
std::expected<std::uint64_t, db_core::Error> count_pending_entities(db_core::Connection& conn);

// What app.db holds now for an indexed entity: none when it is missing or deleted; a session tells
// whether it is locked.
struct LiveEntity {
  bool locked = false;
};
std::expected<std::optional<LiveEntity>, db_core::Error> read_live_entity(db_core::Connection& conn,
                                                                          const DocumentKey& key);

// 0 when the index was never completely built from this database (or a rebuild is under way).
std::expected<std::int64_t, db_core::Error> read_projection_version(db_core::Connection& conn);
std::expected<void, db_core::Error> write_projection_version(db_core::Connection& conn, std::int64_t version);

// The projection version and when it was last written (`updated_at`).
struct ProjectionState {
  std::int64_t version = 0;
  std::string updated_at;
};
std::expected<ProjectionState, db_core::Error> read_projection_state(db_core::Connection& conn);

struct QueuedRebuild {
  std::size_t entities = 0;
  std::string stamp;  // the `updated_at` written with version 0
};
// One transaction: the projection version goes to 0 and every session, human and organization that
// is not deleted is queued as the triggers queue it. Gives the number of entities queued.
std::expected<QueuedRebuild, db_core::Error> queue_full_rebuild(db_core::Connection& conn);

}  // namespace search_plugin
