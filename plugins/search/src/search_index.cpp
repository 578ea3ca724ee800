#include "search-plugin/search_index.hpp"

#include "gram_ranking.hpp"
#include "query_runner.hpp"

#include <storage/private_files.hpp>

#include <base/log.hpp>
#include <db-core/sqlite.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <atomic>
#include <mutex>
#include <utility>

namespace search_plugin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndexFile = "index.db";
constexpr const char* kVersionFile = "schema_version";
// A write takes the database's write lock first, waiting (busy timeout) for another writer to end,
// rather than failing when a read it began cannot become a write.
constexpr const char* kBeginWrite = "BEGIN IMMEDIATE";

// `entries` gives each key the rowid of its rows in the full-text tables `documents` (words) and
// `grams` (trigrams), and the entity's creation time, which filtering and ordering read without
// touching the documents. Only a document holding letters of a script written without spaces (see
// is_substring_script) has a `grams` row: no substring term can match any other. `gram_tokens`, the
// number of trigrams of every document's title and body, lets the trigram ranking count the whole
// library (gram_ranking.hpp).
const std::string kCreateSchema = R"sql(
CREATE TABLE entries (
    id INTEGER PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    gram_tokens INTEGER NOT NULL,
    UNIQUE (entity_type, entity_id)
);
CREATE INDEX entries_by_creation ON entries (created_at DESC, entity_id, entity_type);
CREATE VIRTUAL TABLE documents USING fts5(title, body,
    tokenize = 'porter unicode61 remove_diacritics 2', prefix = '2 3');
CREATE VIRTUAL TABLE grams USING fts5(title, body, tokenize = 'trigram');
CREATE TABLE flags (name TEXT PRIMARY KEY NOT NULL);
INSERT INTO flags (name) VALUES ('full_reindex_pending');
PRAGMA user_version = )sql" + std::to_string(SearchIndex::kSchemaVersion) + ";";

template <class T>
using Result = std::expected<T, SearchIndexError>;

SearchIndexError from(const db_core::Error& error) { return {error.to_string()}; }

template <class T>
Result<T> check(std::expected<T, db_core::Error> value) {
  if (!value) return std::unexpected(from(value.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

bool stored_version_is_current(const fs::path& dir) {
  auto text = storage::read_text_file(dir / kVersionFile);
  if (!text || !*text) return false;
  const auto& value = **text;
  const auto first = value.find_first_not_of(" \t\r\n");
  const auto last = value.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  return value.substr(first, last - first + 1) == std::to_string(SearchIndex::kSchemaVersion);
}

// Removes every entry of `dir`; symbolic links are removed, not followed.
Result<void> clear_directory(const fs::path& dir) {
  std::error_code error;
  std::size_t removed = 0;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    fs::remove_all(it->path(), error);
    if (error) break;
    ++removed;
  }
  if (error) return std::unexpected(SearchIndexError{"discarding the search index: " + error.message()});
  if (removed > 0) base::log::info("search", "search_index_discarded", {{"entries", removed}});
  return {};
}

// 0 for a database that has no index tables yet.
Result<std::int64_t> read_layout(db_core::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(from(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(from(row.error()));
  return *row ? stmt->column_int64(0) : 0;
}

Result<db_core::Connection> open_index_database(const fs::path& path) {
  auto conn = db_core::Connection::open({.path = path, .wal = true, .foreign_keys = false});
  if (!conn) return std::unexpected(from(conn.error()));
  auto layout = read_layout(*conn);
  if (!layout) return std::unexpected(layout.error());
  if (*layout == SearchIndex::kSchemaVersion) return std::move(*conn);
  if (*layout != 0) return std::unexpected(SearchIndexError{"unknown search index layout " + std::to_string(*layout)});
  if (auto created = db_core::in_transaction(*conn, [&] { return conn->execute(kCreateSchema); }); !created)
    return std::unexpected(from(created.error()));
  return std::move(*conn);
}

Result<std::optional<std::int64_t>> find_entry(db_core::Connection& conn, const DocumentKey& key) {
  auto stmt = conn.prepare_cached("SELECT id FROM entries WHERE entity_type = ?1 AND entity_id = ?2");
  if (!stmt) return std::unexpected(from(stmt.error()));
  (void)stmt->bind_text(1, key.entity_type);
  (void)stmt->bind_text(2, key.entity_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(from(row.error()));
  if (!*row) return std::nullopt;
  return stmt->column_int64(0);
}

Result<void> run_with_id(db_core::Connection& conn, std::string_view sql, std::int64_t id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(from(stmt.error()));
  (void)stmt->bind_int64(1, id);
  return check(stmt->run());
}

Result<void> write_change(db_core::Connection& conn, const TrigramCounter& trigrams, const IndexChange& change) {
  auto found = find_entry(conn, change.key);
  if (!found) return std::unexpected(found.error());
  std::optional<std::int64_t> id = *found;
  if (id) {
    if (auto removed = run_with_id(conn, "DELETE FROM documents WHERE rowid = ?1", *id); !removed) return removed;
    if (auto removed = run_with_id(conn, "DELETE FROM grams WHERE rowid = ?1", *id); !removed) return removed;
    if (!change.text) return run_with_id(conn, "DELETE FROM entries WHERE id = ?1", *id);
  }
  if (!change.text) return {};
  const auto& text = *change.text;
  const auto gram_tokens = trigrams.count(text.title) + trigrams.count(text.body);
  if (id) {
    auto update = conn.prepare_cached("UPDATE entries SET created_at = ?2, gram_tokens = ?3 WHERE id = ?1");
    if (!update) return std::unexpected(from(update.error()));
    (void)update->bind_int64(1, *id);
    (void)update->bind_text(2, text.created_at);
    (void)update->bind_int64(3, gram_tokens);
    if (auto updated = update->run(); !updated) return std::unexpected(from(updated.error()));
  } else {
    auto insert = conn.prepare_cached(
        "INSERT INTO entries (entity_type, entity_id, created_at, gram_tokens) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(from(insert.error()));
    (void)insert->bind_text(1, change.key.entity_type);
    (void)insert->bind_text(2, change.key.entity_id);
    (void)insert->bind_text(3, text.created_at);
    (void)insert->bind_int64(4, gram_tokens);
    if (auto inserted = insert->run(); !inserted) return std::unexpected(from(inserted.error()));
    id = conn.last_insert_rowid();
  }
  auto words = conn.prepare_cached("INSERT INTO documents (rowid, title, body) VALUES (?1, ?2, ?3)");
  if (!words) return std::unexpected(from(words.error()));
  (void)words->bind_int64(1, *id);
  (void)words->bind_text(2, text.title);
  (void)words->bind_text(3, text.body);
  if (auto inserted = words->run(); !inserted) return std::unexpected(from(inserted.error()));
  if (!has_substring_script(text.title) && !has_substring_script(text.body)) return {};
  auto grams = conn.prepare_cached("INSERT INTO grams (rowid, title, body) VALUES (?1, ?2, ?3)");
  if (!grams) return std::unexpected(from(grams.error()));
  (void)grams->bind_int64(1, *id);
  (void)grams->bind_text(2, text.title);
  (void)grams->bind_text(3, text.body);
  return check(grams->run());
}

// The files of a rebuild: the index it builds is written beside the one that answers, under this
// name, and takes its place once complete.
constexpr const char* kRebuildFile = "rebuild.db";

// What a rebuild builds, kept in its own database so that a run cut short can go on with it. The word
// table gathers 8 MB of terms (not FTS5's 1 MB) before it writes a segment: a rebuild's batches then
// make a few large segments rather than many that FTS5 merges again and again (its writes took
// 1.8x a bare table's, 1.4x with this).
const std::string kCreateRebuildTarget = R"sql(
DELETE FROM flags;
INSERT INTO documents (documents, rank) VALUES ('hashsize', 8388608);
CREATE TABLE rebuild_target (projection_version INTEGER NOT NULL, stamp TEXT NOT NULL);
INSERT INTO rebuild_target (projection_version, stamp) VALUES (?1, ?2);
)sql";

// An index database's writer and reader. The writer keeps its log at most 1 MB once checkpointed.
struct IndexFiles {
  db_core::Connection writer;
  db_core::Connection reader;
};

Result<IndexFiles> open_files(db_core::Connection writer, const fs::path& path) {
  if (auto limited = writer.execute("PRAGMA journal_size_limit = 1048576"); !limited) return std::unexpected(from(limited.error()));
  auto reader = db_core::Connection::open({.path = path, .wal = true, .foreign_keys = false});
  if (!reader) return std::unexpected(from(reader.error()));
  if (auto registered = register_library_bm25(reader->raw()); !registered) return std::unexpected(registered.error());
  return IndexFiles{std::move(writer), std::move(*reader)};
}

Result<bool> has_flag(db_core::Connection& conn, std::string_view name) {
  auto stmt = conn.prepare_cached("SELECT 1 FROM flags WHERE name = ?1");
  if (!stmt) return std::unexpected(from(stmt.error()));
  (void)stmt->bind_text(1, name);
  return check(stmt->step());
}

void remove_database_files(const fs::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(path.string() + suffix), ignored);
}

Result<RebuildTarget> read_rebuild_target(db_core::Connection& conn) {
  auto stmt = conn.prepare("SELECT projection_version, stamp FROM rebuild_target");
  if (!stmt) return std::unexpected(from(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(from(row.error()));
  if (!*row) return std::unexpected(SearchIndexError{"the rebuild names no target"});
  return RebuildTarget{stmt->column_int64(0), stmt->column_text(1)};
}

// A rebuild left by an earlier run, to go on with; none (its files removed) when it cannot be read.
std::optional<std::pair<IndexFiles, RebuildTarget>> open_rebuild(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  auto opened = [&]() -> Result<std::pair<IndexFiles, RebuildTarget>> {
    auto conn = open_index_database(path);
    if (!conn) return std::unexpected(conn.error());
    auto target = read_rebuild_target(*conn);
    if (!target) return std::unexpected(target.error());
    auto files = open_files(std::move(*conn), path);
    if (!files) return std::unexpected(files.error());
    return std::pair{std::move(*files), std::move(*target)};
  }();
  if (opened) return std::move(*opened);
  base::log::warn("search", "search_index_rebuild_discarded", {{"error", opened.error().message}});
  remove_database_files(path);
  return std::nullopt;
}

}  // namespace

// The index that answers is `active` (index.db). A rebuild writes a new index beside it (`building`,
// rebuild.db) and renames it over index.db once complete, so that the old one answers until then and a
// run cut short leaves it whole. While no complete index exists (a first build) searches read the one
// being built, hits so far.
//
// Writes go through each index's writer, under `mutex`; searches through its reader, each in a read
// transaction of its own under `reader_mutex`, so that a search sees one committed state of the index
// and does not wait for a batch being written (WAL). Changing which files are open takes both locks,
// `mutex` first.
struct SearchIndex::Impl {
  Impl(fs::path d, db_core::Connection s, TrigramCounter t) : dir(std::move(d)), scratch(std::move(s)), trigrams(std::move(t)) {}
  fs::path dir;
  db_core::Connection scratch;  // a private in-memory database whose trigram tokenizer counts tokens
  TrigramCounter trigrams;
  mutable std::mutex mutex;
  mutable std::mutex reader_mutex;
  std::optional<IndexFiles> active;
  bool active_complete = false;
  std::optional<IndexFiles> building;
  std::optional<RebuildTarget> target;

  // For stop_writes(), which must not wait for the write it interrupts.
  std::mutex control_mutex;
  std::vector<db_core::ConnectionControl> writers;
  std::atomic<bool> stopped{false};

  void track_writers() {
    std::lock_guard lock(control_mutex);
    writers.clear();
    if (active) writers.push_back(active->writer.control());
    if (building) writers.push_back(building->writer.control());
  }
  // The index that writes go to: the one being built while a rebuild is under way.
  db_core::Connection* writer() {
    if (building) return &building->writer;
    return active ? &active->writer : nullptr;
  }
  db_core::Connection* search_reader() {
    if (!active_complete && building) return &building->reader;
    return active ? &active->reader : nullptr;
  }
};

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
SearchIndex::~SearchIndex() = default;

Result<SearchIndex> SearchIndex::open(const fs::path& base) {
  const auto dir = directory(base);
  if (auto error = storage::ensure_private_directory(dir))
    return std::unexpected(SearchIndexError{"creating the search index directory: " + error.message()});

  bool fresh = !stored_version_is_current(dir);
  if (fresh) {
    if (auto cleared = clear_directory(dir); !cleared) return std::unexpected(cleared.error());
  }
  auto conn = open_index_database(dir / kIndexFile);
  if (!conn && !fresh) {
    // Written in this layout but unreadable (damaged, or cut short): start again from nothing.
    base::log::warn("search", "search_index_unreadable", {{"error", conn.error().message}});
    if (auto cleared = clear_directory(dir); !cleared) return std::unexpected(cleared.error());
    fresh = true;
    conn = open_index_database(dir / kIndexFile);
  }
  if (!conn) return std::unexpected(conn.error());
  auto never_built = has_flag(*conn, "full_reindex_pending");
  if (!never_built) return std::unexpected(never_built.error());
  auto active = open_files(std::move(*conn), dir / kIndexFile);
  if (!active) return std::unexpected(active.error());
  auto scratch = db_core::Connection::open({.path = std::nullopt, .foreign_keys = false});
  if (!scratch) return std::unexpected(from(scratch.error()));
  auto trigrams = TrigramCounter::open(scratch->raw());
  if (!trigrams) return std::unexpected(trigrams.error());
  if (fresh) {
    auto written = storage::write_file_atomic(dir / kVersionFile, std::to_string(kSchemaVersion));
    if (!written) return std::unexpected(SearchIndexError{"writing schema_version: " + written.error().message});
  }
  auto impl = std::make_unique<Impl>(dir, std::move(*scratch), std::move(*trigrams));
  impl->active = std::move(*active);
  impl->active_complete = !*never_built;
  if (auto rebuild = open_rebuild(dir / kRebuildFile)) {
    impl->building = std::move(rebuild->first);
    impl->target = std::move(rebuild->second);
  }
  impl->track_writers();
  return SearchIndex(std::move(impl));
}

Result<bool> SearchIndex::needs_full_reindex() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->active_complete;
}

std::optional<RebuildTarget> SearchIndex::rebuild_under_way() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->target;
}

Result<void> SearchIndex::begin_rebuild(const RebuildTarget& target) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return std::unexpected(SearchIndexError::stopped());
  const auto path = impl_->dir / kRebuildFile;
  {
    std::lock_guard reading(impl_->reader_mutex);
    impl_->building.reset();
    impl_->target.reset();
  }
  remove_database_files(path);
  auto conn = open_index_database(path);
  if (!conn) return std::unexpected(conn.error());
  auto marked = db_core::in_transaction(*conn, [&]() -> Result<void> {
    std::string_view script = kCreateRebuildTarget;
    for (;;) {
      auto stmt = conn->prepare_next(script);
      if (!stmt) return std::unexpected(from(stmt.error()));
      if (!*stmt) return {};
      if ((*stmt)->parameter_count() == 2) {
        (void)(*stmt)->bind_int64(1, target.projection_version);
        (void)(*stmt)->bind_text(2, target.stamp);
      }
      if (auto ran = (*stmt)->run(); !ran) return std::unexpected(from(ran.error()));
    }
  }, kBeginWrite);
  if (!marked) return std::unexpected(marked.error());
  auto files = open_files(std::move(*conn), path);
  if (!files) return std::unexpected(files.error());
  {
    std::lock_guard reading(impl_->reader_mutex);
    impl_->building = std::move(*files);
    impl_->target = target;
  }
  impl_->track_writers();
  return {};
}

Result<void> SearchIndex::finish_rebuild() {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  if (!impl.building) return std::unexpected(SearchIndexError{"no rebuild of the search index is under way"});
  if (impl.stopped) return std::unexpected(SearchIndexError::stopped());
  // The whole log into the file, and the log emptied: the new index is as large as a new build.
  if (auto checkpointed = impl.building->writer.execute("PRAGMA wal_checkpoint(TRUNCATE)"); !checkpointed)
    return std::unexpected(from(checkpointed.error()));
  const auto index_path = impl.dir / kIndexFile;
  std::lock_guard reading(impl.reader_mutex);
  {
    std::lock_guard controls(impl.control_mutex);
    impl.writers.clear();
  }
  // Closed, each database's log goes (the last connection checkpoints it); one left over would be
  // read as the renamed file's own.
  impl.building.reset();
  impl.active.reset();
  impl.target.reset();
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(fs::path(index_path.string() + suffix), ignored);
  }
  std::error_code renamed;
  fs::rename(impl.dir / kRebuildFile, index_path, renamed);
  if (renamed) {
    base::log::warn("search", "search_index_switch_failed", {{"error", renamed.message()}});
    remove_database_files(impl.dir / kRebuildFile);
  }
  storage::sync_directory(impl.dir);
  auto conn = open_index_database(index_path);
  if (!conn) return std::unexpected(conn.error());
  auto files = open_files(std::move(*conn), index_path);
  if (!files) return std::unexpected(files.error());
  impl.active = std::move(*files);
  impl.active_complete = !renamed;
  impl.track_writers();
  if (renamed) return std::unexpected(SearchIndexError{"replacing the search index: " + renamed.message()});
  return {};
}

Result<void> SearchIndex::discard_rebuild() {
  std::lock_guard lock(impl_->mutex);
  {
    std::lock_guard reading(impl_->reader_mutex);
    impl_->building.reset();
    impl_->target.reset();
  }
  impl_->track_writers();
  remove_database_files(impl_->dir / kRebuildFile);
  return {};
}

void SearchIndex::stop_writes() {
  impl_->stopped = true;
  std::lock_guard lock(impl_->control_mutex);
  for (const auto& writer : impl_->writers) (void)writer.interrupt();
}

Result<void> SearchIndex::apply(std::span<const IndexChange> changes) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return std::unexpected(SearchIndexError::stopped());
  auto* writer = impl_->writer();
  if (!writer) return std::unexpected(SearchIndexError{"the search index is not open"});
  auto& conn = *writer;
  auto applied = db_core::in_transaction(conn, [&]() -> Result<void> {
    for (const auto& change : changes)
      if (auto written = write_change(conn, impl_->trigrams, change); !written) return written;
    return {};
  }, kBeginWrite);
  if (!applied && impl_->stopped) return std::unexpected(SearchIndexError::stopped());
  return applied;
}

Result<void> SearchIndex::upsert(const DocumentKey& key, const DocumentText& text) {
  const IndexChange change{key, text};
  return apply({&change, 1});
}

Result<void> SearchIndex::remove(const DocumentKey& key) {
  const IndexChange change{key, std::nullopt};
  return apply({&change, 1});
}

Result<IndexHits> SearchIndex::search(const CompiledQuery& query) const {
  if (query.lists_by_date() && !query.has_filters()) return IndexHits{};
  std::lock_guard lock(impl_->reader_mutex);
  auto* found = impl_->search_reader();
  if (!found) return std::unexpected(SearchIndexError{"the search index is not open"});
  auto& reader = *found;
  return db_core::in_transaction(reader, [&] { return run_query(reader, query); });
}

}  // namespace search_plugin
