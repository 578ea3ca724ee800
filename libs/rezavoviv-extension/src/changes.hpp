#pragma once
// The local changes waiting to be sent, cut into chunks, and the received changes applied.
//
// Pending: the local site's entries of rezavoviv_changes above the send cursor ("send_dbversion"), up
// to an upper change version (0: all), in change-version order, the latest of each row only (an earlier
// entry of a row is passed over), each with its row as it is now in its table. A chunk holds at most
// 1,024 changes and 8 MiB of written changes (one larger change alone); every chunk of one payload has
// the payload's watermark (its highest change version).
//
// A change's written size is reckoned from its log entry (the row's size as captured, see tables.hpp),
// and the entry carries the version of the row's next entry (marked by the capture that superseded it),
// so chunks are cut, and the payload measured, without reading any row; only an entry logged before the
// log kept sizes is measured from its row. A send writes each row as it is when sent.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "replies.hpp"
#include "tables.hpp"

namespace rezavoviv_ext {

inline constexpr std::size_t kMaxChunkChanges = 1024;
inline constexpr std::size_t kMaxChunkBytes = 8 * 1024 * 1024;

struct Chunk {
  std::vector<WireChange> changes;
  std::size_t payload_size = 0;  // bytes of the written changes
  std::int64_t db_version_min = 0;
  std::int64_t db_version_max = 0;
  std::int64_t watermark = 0;
  bool is_final = false;
};

class PendingChunks {
 public:
  // `with_rows`: the chunks' changes carry their rows (a send); without, only the changes' keys and the
  // chunks' sizes (a measurement).
  PendingChunks(sqlite3* db, std::int64_t until_db_version, bool with_rows = true);
  // The next chunk after `after_db_version` (the cursor or the previous chunk's end); none when done.
  std::optional<Chunk> next(std::int64_t after_db_version);
  std::int64_t watermark() const { return watermark_; }

 private:
  nlohmann::json row_of(const TableInfo& table, const std::string& pk, bool& deleted);
  const TableInfo& table(const std::string& name);

  sqlite3* db_;
  std::int64_t until_;  // the highest version included (the largest integer for "all")
  bool with_rows_;
  std::int64_t watermark_ = 0;
  std::string site_;
  std::vector<TableInfo> tables_;
  std::unique_ptr<Stmt> pending_;  // the entries after a version, each with whether a later one supersedes it
  std::unordered_map<std::string, std::unique_ptr<Stmt>> row_statements_;  // table -> its row read
};

// The bytes of a change's written form (change_to_json, dumped, and its separator) whose row's written
// form takes `row_bytes`.
std::size_t written_change_size(const WireChange& change, std::size_t row_bytes);

struct Applied {
  std::int64_t rows = 0;  // changes written into their tables
  std::vector<std::string> tables;
};

// Applies one received page inside the caller's transaction, capture off. A change is skipped (and the
// cursor still moves past it) when its table is not synchronised here, its row fails the table's filter
// or names a column the table lacks, the local row of its key fails the filter (a deletion too: a row
// the filter keeps home is never replaced or removed), or a local change of the same row is still
// unsent: that change will reach the server later and win there. Other changes replace the row
// (row-level last writer wins in server order); received changes are not logged.
Applied apply_page(sqlite3* db, const ChangesPage& page);

// The key of a row in the maps above: its table and its key text in one written form.
std::string row_key(std::string_view table, std::string_view pk);

// After the relay confirmed the changes up to `db_version`: their entries leave the log, and the floor
// of later versions rises to it.
void forget_confirmed(sqlite3* db, std::int64_t db_version);

}  // namespace rezavoviv_ext
