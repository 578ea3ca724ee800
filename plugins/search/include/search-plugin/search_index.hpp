#pragma once
// The full-text search index: an SQLite FTS5 database "index.db" in <base>/search_index, next to a
// text file "schema_version" that names the layout the files were written with. Opening an index
// whose schema_version is missing or different (or whose database cannot be read) discards the
// directory's files and starts empty; a new index is marked as needing a full re-index until a
// rebuild has finished.
//
// A rebuild writes a new index beside the one that answers ("rebuild.db", with what it builds:
// RebuildTarget) and puts it in that one's place when finish_rebuild() is called: until then the old
// index answers searches, and a run cut short leaves it whole and the new one as far as it got, to go
// on with at the next open. Where no complete index exists yet, searches read the one being built.
//
// Each document is keyed by (entity type, entity id) and carries a title, a body and the entity's
// creation time. Its text is split by the unicode61 tokenizer (diacritics folded) and stemmed with the
// Porter stemmer, so "meetings" finds "meeting" and "cafe" finds "café"; a document holding letters of
// a script written without spaces is also split into trigrams, for substrings. Every method may be
// called from any thread; writes are serialised among themselves and searches among themselves, a
// search not waiting for a write (it sees the index as last committed). Calls block on disk I/O, so
// callers on the runtime use async::run_blocking.
#include "search-plugin/highlight.hpp"
#include "search-plugin/query_compiler.hpp"
#include "search-plugin/search_records.hpp"

#include <db-core/error.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace search_plugin {

struct SearchIndexError {
  std::string message;
  bool closing = false;  // refused or interrupted by stop_writes()

  SearchIndexError(std::string text) : message(std::move(text)) {}  // NOLINT: a text is an error
  explicit SearchIndexError(const db_core::Error& error) : message(error.to_string()) {}
  static SearchIndexError stopped() {
    SearchIndexError error{"the search index is closing"};
    error.closing = true;
    return error;
  }
  const std::string& to_string() const { return message; }
};

struct DocumentKey {
  std::string entity_type;
  std::string entity_id;
  bool operator==(const DocumentKey&) const = default;
};

struct DocumentText {
  std::string title;
  std::string body;
  std::string created_at;  // as app.db writes it ("2026-03-01T10:00:00.000Z")
};

// A hit as the index found it, before the caller checks it against the database.
struct IndexHit {
  DocumentKey key;
  std::vector<HighlightPart> title;
  std::vector<HighlightPart> excerpt;
  float score = 0;
  std::string created_at;
};

// What a rebuild builds: the projection version, and the stamp of the request that started it (so that
// a rebuild is continued only for the database that asked for it).
struct RebuildTarget {
  std::int64_t projection_version = 0;
  std::string stamp;
  bool operator==(const RebuildTarget&) const = default;
};

struct IndexHits {
  std::vector<IndexHit> hits;
  bool has_more = false;
};

// One write: the document's new text, or none to remove it.
struct IndexChange {
  DocumentKey key;
  std::optional<DocumentText> text;
};

class SearchIndex {
 public:
  // The layout written to schema_version; a different number discards the files.
  static constexpr int kSchemaVersion = 3;

  static std::filesystem::path directory(const std::filesystem::path& base) { return base / "search_index"; }

  // Creates <base>/search_index when missing.
  static std::expected<SearchIndex, SearchIndexError> open(const std::filesystem::path& base);

  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;
  ~SearchIndex();

  // True until a rebuild has finished: no complete index exists yet.
  std::expected<bool, SearchIndexError> needs_full_reindex() const;

  // The target of the rebuild under way (begun by this run or an earlier one), if any.
  std::optional<RebuildTarget> rebuild_under_way() const;
  // Starts building a new, empty index beside the one that answers (a rebuild under way is
  // discarded); writes go to it from now on.
  std::expected<void, SearchIndexError> begin_rebuild(const RebuildTarget& target);
  // The index built replaces the one that answered, its log emptied into the file.
  std::expected<void, SearchIndexError> finish_rebuild();
  // Drops the rebuild under way; writes go to the index that answers again.
  std::expected<void, SearchIndexError> discard_rebuild();

  // For the end of the run: interrupts the write under way (its transaction rolls back) and refuses
  // every later write. Searches go on.
  void stop_writes();

  // All changes in one transaction, in order: either all are written or none. During a rebuild they
  // go to the index being built.
  std::expected<void, SearchIndexError> apply(std::span<const IndexChange> changes);
  std::expected<void, SearchIndexError> upsert(const DocumentKey& key, const DocumentText& text);
  std::expected<void, SearchIndexError> remove(const DocumentKey& key);

  // The page of hits of `query`: best match first (BM25, a title match weighing 5 to a body match's
  // 1), ties newest first, then by id; a query without terms lists by the filters, newest first.
  // Gives the timeout text after the query's time limit of engine work.
  std::expected<IndexHits, SearchIndexError> search(const CompiledQuery& query) const;

 private:
  struct Impl;
  explicit SearchIndex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace search_plugin
