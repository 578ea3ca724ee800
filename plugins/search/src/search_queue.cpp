#include "search-plugin/search_queue.hpp"

#include <string>

namespace search_plugin {

namespace {

using Error = db_core::Error;

constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// The triggers' queueing step for every live row of `table`.
std::string queue_live_rows_sql(const char* entity_type, const char* table) {
  return std::string("INSERT INTO search_index_dirty (entity_type, entity_id) SELECT '") + entity_type +
         "', id FROM " + table +
         " WHERE deleted_at IS NULL"
         " ON CONFLICT (entity_type, entity_id) DO UPDATE SET generation = generation + 1, queued_at = " +
         kNow;
}

}  // namespace

std::expected<std::vector<QueuedEntity>, Error> read_pending_entities(db_core::Connection& conn, std::size_t limit) {
  auto stmt = conn.prepare_cached(
      "SELECT entity_type, entity_id, generation FROM search_index_dirty"
      " WHERE generation > acknowledged_generation"
      " ORDER BY queued_at, entity_type, entity_id LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_int64(1, static_cast<std::int64_t>(limit));
  std::vector<QueuedEntity> pending;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return pending;
    pending.push_back({{stmt->column_text(0), stmt->column_text(1)}, stmt->column_int64(2)});
  }
}

std::expected<void, Error> acknowledge_entities(db_core::Connection& conn, std::span<const QueuedEntity> entities) {
  return db_core::in_transaction(conn, [&]() -> std::expected<void, Error> {
    for (const auto& entity : entities) {
      auto stmt = conn.prepare_cached(
          "UPDATE search_index_dirty SET acknowledged_generation = generation"
          " WHERE entity_type = ?1 AND entity_id = ?2 AND generation = ?3 AND acknowledged_generation < generation");
      if (!stmt) return std::unexpected(stmt.error());
      (void)stmt->bind_text(1, entity.key.entity_type);
      (void)stmt->bind_text(2, entity.key.entity_id);
      (void)stmt->bind_int64(3, entity.generation);
      if (auto done = stmt->run(); !done) return done;
    }
    return {};
  }, "BEGIN IMMEDIATE");
}

std::expected<std::uint64_t, Error> count_pending_entities(db_core::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT count(*) FROM search_index_dirty WHERE generation > acknowledged_generation");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return static_cast<std::uint64_t>(stmt->column_int64(0));
}

std::expected<std::optional<LiveEntity>, Error> read_live_entity(db_core::Connection& conn, const DocumentKey& key) {
  const char* sql = nullptr;
  if (key.entity_type == "session") sql = "SELECT locked FROM sessions WHERE id = ?1 AND deleted_at IS NULL";
  else if (key.entity_type == "human") sql = "SELECT 0 FROM humans WHERE id = ?1 AND deleted_at IS NULL";
  else if (key.entity_type == "organization") sql = "SELECT 0 FROM organizations WHERE id = ?1 AND deleted_at IS NULL";
  else return std::nullopt;
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_text(1, key.entity_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return LiveEntity{stmt->column_int64(0) != 0};
}

std::expected<std::int64_t, Error> read_projection_version(db_core::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT projection_version FROM search_index_state WHERE id = 'default'");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_int64(0) : 0;
}

std::expected<void, Error> write_projection_version(db_core::Connection& conn, std::int64_t version) {
  auto stmt = conn.prepare_cached(std::string(
      "INSERT INTO search_index_state (id, projection_version) VALUES ('default', ?1)"
      " ON CONFLICT (id) DO UPDATE SET projection_version = excluded.projection_version, updated_at = ") + kNow);
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_int64(1, version);
  return stmt->run();
}

std::expected<ProjectionState, Error> read_projection_state(db_core::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT projection_version, updated_at FROM search_index_state WHERE id = 'default'");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return ProjectionState{};
  return ProjectionState{stmt->column_int64(0), stmt->column_text(1)};
}

std::expected<QueuedRebuild, Error> queue_full_rebuild(db_core::Connection& conn) {
  return db_core::in_transaction(conn, [&]() -> std::expected<QueuedRebuild, Error> {
    if (auto reset = write_projection_version(conn, 0); !reset) return std::unexpected(reset.error());
    auto state = read_projection_state(conn);
    if (!state) return std::unexpected(state.error());
    std::size_t queued = 0;
    const std::pair<const char*, const char*> sources[] = {
        {"session", "sessions"}, {"human", "humans"}, {"organization", "organizations"}};
    for (const auto& [entity_type, table] : sources) {
      if (auto done = conn.execute(queue_live_rows_sql(entity_type, table)); !done) return std::unexpected(done.error());
      queued += static_cast<std::size_t>(conn.changes());
    }
    return QueuedRebuild{queued, std::move(state->updated_at)};
  }, "BEGIN IMMEDIATE");
}

}  // namespace search_plugin
