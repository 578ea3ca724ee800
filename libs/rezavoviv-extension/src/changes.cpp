#include "changes.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace rezavoviv_ext {
namespace {

std::string key_condition(const TableInfo& t, int first_parameter) {
  std::string where;
  for (std::size_t i = 0; i < t.pk.size(); ++i)
    where += (i ? " AND " : "") + ident(t.pk[i]) + " IS ?" + std::to_string(first_parameter + static_cast<int>(i));
  return where;
}

// Whether the table holds a row of this key that its filter does not admit: a row kept home, which no
// received change may replace or remove.
bool kept_home(sqlite3* db, const TableInfo& t, const std::vector<nlohmann::json>& key) {
  if (!t.filter) return false;
  Stmt stmt(db,
            "SELECT 1 FROM " + ident(t.name) + " WHERE " + key_condition(t, 1) + " AND NOT " + admitted(t, ident(t.name)));
  for (std::size_t i = 0; i < key.size(); ++i) stmt.bind_json(static_cast<int>(i + 1), key[i]);
  return stmt.step();
}

std::vector<nlohmann::json> pk_values(const TableInfo& t, const std::string& pk) {
  auto values = read_pk(pk, t.pk.size());
  if (!values) fail("rezavoviv: " + values.error(), 10002);
  return std::move(*values);
}

std::size_t decimal_length(std::int64_t value) {
  std::size_t length = value < 0 ? 2 : 1;
  for (std::uint64_t rest = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
       rest >= 10; rest /= 10)
    ++length;
  return length;
}

// A JSON string's written length with its quotes, escaped as change_to_json's dump escapes it.
std::size_t quoted_length(std::string_view text) {
  std::size_t length = 2;
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') length += 2;
    else if (c < 0x20) length += 6;
    else length += 1;
  }
  return length;
}

}  // namespace

std::size_t written_change_size(const WireChange& change, std::size_t row_bytes) {
  // {"dbVersion":V,"deleted":B,"pk":P,"row":R,"seq":S,"table":T} and the separator that follows it.
  constexpr std::string_view kFixed = R"({"dbVersion":,"deleted":,"pk":,"row":,"seq":,"table":})";
  return kFixed.size() + decimal_length(change.db_version) + (change.deleted ? 4 : 5) + quoted_length(change.pk) +
         (change.deleted ? 4 : row_bytes) + decimal_length(change.seq) + quoted_length(change.table) + 1;
}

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

PendingChunks::PendingChunks(sqlite3* db, std::int64_t until_db_version, bool with_rows)
    : db_(db),
      until_(until_db_version <= 0 ? std::numeric_limits<std::int64_t>::max() : until_db_version),
      with_rows_(with_rows) {
  auto site = local_site_id(db);
  if (!site) fail("rezavoviv: no table of this database is synchronised");
  site_ = std::move(*site);
  // Plain bounds on the version (the log's rowid), so both ends of the range are searched, not scanned.
  Stmt newest(db,
              "SELECT db_version FROM rezavoviv_changes WHERE db_version > ?2 AND db_version <= ?3 AND site_id = ?1 "
              "ORDER BY db_version DESC LIMIT 1");
  newest.bind_blob(1, site_).bind(2, setting_integer(db, "send_dbversion")).bind(3, until_);
  if (newest.step()) watermark_ = newest.integer(0);
  pending_ = std::make_unique<Stmt>(
      db,
      "SELECT tbl, pk, db_version, seq, deleted, row_size, next_db_version IS NOT NULL AND next_db_version <= ?3 "
      "FROM rezavoviv_changes WHERE db_version > ?2 AND db_version <= ?3 AND site_id = ?1 ORDER BY db_version");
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
  auto& pending = *pending_;
  pending.reset();
  pending.bind_blob(1, site_).bind(2, after_db_version).bind(3, until_);
  while (pending.step()) {
    if (chunk.changes.size() == kMaxChunkChanges) break;
    if (pending.integer(6) != 0) {
      // Superseded by a later entry of the same row; the chunk still covers its version.
      chunk.db_version_max = pending.integer(2);
      continue;
    }
    WireChange change{pending.text(0), pending.text(1), pending.integer(2), pending.integer(3), pending.integer(4) != 0};
    std::optional<std::size_t> row_bytes;
    if (!pending.is_null(5)) row_bytes = static_cast<std::size_t>(pending.integer(5));
    if (!change.deleted && (with_rows_ || !row_bytes)) {
      auto row = row_of(table(change.table), change.pk, change.deleted);
      if (!row_bytes) row_bytes = change.deleted ? 4 : row.dump().size();
      if (!change.deleted && with_rows_) change.row = std::move(row);
    }
    const auto size = written_change_size(change, row_bytes.value_or(4));
    if (!chunk.changes.empty() && chunk.payload_size + size > kMaxChunkBytes) break;
    chunk.payload_size += size;
    if (chunk.changes.empty()) chunk.db_version_min = change.db_version;
    chunk.db_version_max = change.db_version;
    chunk.changes.push_back(std::move(change));
  }
  pending.reset();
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
    if (unsent.contains(row_key(change.table, change.pk)) || kept_home(db, t, key)) continue;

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
