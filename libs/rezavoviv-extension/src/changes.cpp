#include "changes.hpp"

#include <algorithm>
#include <set>

namespace rezavoviv_ext {
namespace {

std::string key_condition(const TableInfo& t, int first_parameter) {
  std::string where;
  for (std::size_t i = 0; i < t.pk.size(); ++i)
    where += (i ? " AND " : "") + ident(t.pk[i]) + " IS ?" + std::to_string(first_parameter + static_cast<int>(i));
  return where;
}

std::vector<nlohmann::json> pk_values(const TableInfo& t, const std::string& pk) {
  auto values = read_pk(pk, t.pk.size());
  if (!values) fail("rezavoviv: " + values.error(), 10002);
  return std::move(*values);
}

// The key of a row in this site's own log: its key text comes from this database's capture triggers,
// so equal rows carry equal text and it needs none of row_key's normalising.
std::string local_row_key(std::string_view table, std::string_view pk) {
  std::string key(table);
  key += '\x1f';
  key += pk;
  return key;
}

}  // namespace

std::string row_key(std::string_view table, std::string_view pk) {
  auto parsed = nlohmann::json::parse(pk, nullptr, false);
  std::string key(table);
  key += '\x1f';
  key += parsed.is_discarded() ? std::string(pk) : parsed.dump();
  return key;
}

void forget_confirmed(sqlite3* db, std::int64_t db_version) {
  Stmt(db, "DELETE FROM rezavoviv_changes WHERE db_version <= ?1").bind(1, db_version).run();
  Stmt(db,
       "UPDATE rezavoviv_settings SET value = CAST(MAX(CAST(value AS INTEGER), ?1) AS TEXT) WHERE key = 'db_version'")
      .bind(1, db_version)
      .run();
}

PendingChunks::PendingChunks(sqlite3* db, std::int64_t until_db_version) : db_(db), until_(until_db_version) {
  auto site = local_site_id(db);
  if (!site) fail("rezavoviv: no table of this database is synchronised");
  site_ = std::move(*site);
  Stmt pending(db,
               "SELECT tbl, pk, db_version FROM rezavoviv_changes WHERE site_id = ?1 AND db_version > ?2 "
               "AND (?3 <= 0 OR db_version <= ?3)");
  pending.bind_blob(1, site_).bind(2, setting_integer(db, "send_dbversion")).bind(3, until_);
  while (pending.step()) {
    auto& latest = latest_[local_row_key(pending.text(0), pending.text(1))];
    latest = std::max(latest, pending.integer(2));
    watermark_ = std::max(watermark_, pending.integer(2));
  }
}

const TableInfo& PendingChunks::table(const std::string& name) {
  const auto found = std::ranges::find(tables_, name, &TableInfo::name);
  if (found != tables_.end()) return *found;
  return tables_.emplace_back(describe(db_, name));
}

nlohmann::json PendingChunks::row_of(const TableInfo& t, const std::string& pk, bool& deleted) {
  auto& stmt = row_statements_[t.name];
  if (!stmt) {
    std::string select = "SELECT json_object(";
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      select += (i ? ", " : "") + literal(t.columns[i]) + ", " + ident(t.columns[i]);
    select += ") FROM " + ident(t.name) + " WHERE " + key_condition(t, 1);
    stmt = std::make_unique<Stmt>(db_, select);
  }
  stmt->reset();
  const auto values = pk_values(t, pk);
  for (std::size_t i = 0; i < values.size(); ++i) stmt->bind_json(static_cast<int>(i + 1), values[i]);
  if (!stmt->step()) {
    deleted = true;  // gone since it was captured
    return nullptr;
  }
  return nlohmann::json::parse(stmt->text(0));
}

std::optional<Chunk> PendingChunks::next(std::int64_t after_db_version) {
  Chunk chunk;
  chunk.watermark = watermark_;
  {
      Stmt pending(db_,
                 "SELECT tbl, pk, db_version, seq, deleted FROM rezavoviv_changes WHERE site_id = ?1 AND db_version > ?2 "
                 "AND (?3 <= 0 OR db_version <= ?3) ORDER BY db_version");
    pending.bind_blob(1, site_).bind(2, after_db_version).bind(3, until_);
    while (pending.step()) {
      if (chunk.changes.size() == kMaxChunkChanges) break;
      WireChange change{pending.text(0), pending.text(1), pending.integer(2), pending.integer(3), pending.integer(4) != 0};
      const auto latest = latest_.find(local_row_key(change.table, change.pk));
      if (latest != latest_.end() && latest->second > change.db_version) {
        // Superseded by a later entry of the same row; the chunk still covers its version.
        chunk.db_version_max = change.db_version;
        continue;
      }
      if (!change.deleted) {
        auto row = row_of(table(change.table), change.pk, change.deleted);
        if (!change.deleted) change.row = std::move(row);
      }
      const auto size = change_to_json(change).dump().size() + 1;
      if (!chunk.changes.empty() && chunk.payload_size + size > kMaxChunkBytes) break;
      chunk.payload_size += size;
      if (chunk.changes.empty()) chunk.db_version_min = change.db_version;
      chunk.db_version_max = change.db_version;
      chunk.changes.push_back(std::move(change));
    }
  }
  if (chunk.changes.empty()) return std::nullopt;
  chunk.is_final = chunk.db_version_max >= watermark_;
  return chunk;
}

Applied apply_page(sqlite3* db, const ChangesPage& page) {
  Applied applied;
  const auto site = local_site_id(db);
  if (!site) fail("rezavoviv: no table of this database is synchronised");
  std::vector<TableInfo> tables;
  std::set<std::string> touched;
  // The rows with a local change the relay has not confirmed yet.
  std::set<std::string> unsent;
  {
    Stmt pending(db, "SELECT tbl, pk FROM rezavoviv_changes WHERE db_version > ?1");
    pending.bind(1, setting_integer(db, "send_dbversion"));
    while (pending.step()) unsent.insert(row_key(pending.text(0), pending.text(1)));
  }
  for (const auto& change : page.changes) {
    if (*from_hex(change.site_id) == *site) continue;  // this site's own change, already here
    auto known = std::ranges::find(tables, change.table, &TableInfo::name);
    if (known == tables.end()) {
      if (!is_enabled(db, change.table)) continue;
      tables.push_back(describe(db, change.table));
      known = tables.end() - 1;
    }
    const TableInfo& t = *known;
    const auto key = pk_values(t, change.pk);
    if (change.row) {
      const bool foreign_column = std::ranges::any_of(change.row->items(), [&](const auto& item) {
        return std::ranges::find(t.columns, item.key()) == t.columns.end();
      });
      if (foreign_column || !filter_admits(db, t, *change.row)) continue;
    }
    if (unsent.contains(row_key(change.table, change.pk))) continue;

    if (change.deleted) {
      Stmt remove(db, "DELETE FROM " + ident(t.name) + " WHERE " + key_condition(t, 1));
      for (std::size_t i = 0; i < key.size(); ++i) remove.bind_json(static_cast<int>(i + 1), key[i]);
      remove.run();
    } else {
      // The key columns from the key, the others from the row.
      std::vector<std::pair<std::string, nlohmann::json>> cells;
      for (std::size_t i = 0; i < t.pk.size(); ++i) cells.emplace_back(t.pk[i], key[i]);
      for (const auto& [column, value] : change.row->items())
        if (std::ranges::find(t.pk, column) == t.pk.end()) cells.emplace_back(column, value);
      std::string names, values, updates, keys;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        names += (i ? ", " : "") + ident(cells[i].first);
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
        if (i >= t.pk.size()) updates += (updates.empty() ? "" : ", ") + ident(cells[i].first) + " = excluded." + ident(cells[i].first);
      }
      for (std::size_t i = 0; i < t.pk.size(); ++i) keys += (i ? ", " : "") + ident(t.pk[i]);
      Stmt upsert(db, "INSERT INTO " + ident(t.name) + " (" + names + ") VALUES (" + values + ") ON CONFLICT (" + keys +
                          ") DO " + (updates.empty() ? std::string("NOTHING") : "UPDATE SET " + updates));
      for (std::size_t i = 0; i < cells.size(); ++i) upsert.bind_json(static_cast<int>(i + 1), cells[i].second);
      upsert.run();
    }
    ++applied.rows;
    touched.insert(change.table);
  }
  applied.tables.assign(touched.begin(), touched.end());
  return applied;
}

}  // namespace rezavoviv_ext
