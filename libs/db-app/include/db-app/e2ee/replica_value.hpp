#pragma once
// The replicated value encoding: how one SQLite column value travels inside an encrypted field record
// (shared with every other device of the user: never change it), the field names a record may carry,
// and the chunk pseudo-fields of a transcript's words.
//
//   NULL -> null; INTEGER -> the exact integer; REAL -> the number, null when NaN or infinite;
//   TEXT -> a string; BLOB -> {"$corvane_blob": unpadded base64url of the bytes}.
// Back: null, booleans (1/0), integers (signed 64-bit as INTEGER, larger unsigned as REAL), other
// numbers as REAL, strings as TEXT, the blob object as BLOB; anything else is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db-app/e2ee/replica_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

inline constexpr std::string_view kReplicaBlobMarker = "$corvane_blob";
inline constexpr std::string_view kReplicaRowField = "$row";
inline constexpr std::string_view kTranscriptWordsField = "words_json";
inline constexpr std::size_t kTranscriptWordsChunkSize = 256;
// The most chunks a transcript's words may have (the apply's cap): chunk indexes run below it.
inline constexpr std::uint64_t kReplicaChunkLimit = 1'048'576;

// The thirteen plain tables whose rows are encrypted and replicated, matched byte for byte.
inline constexpr std::array<std::string_view, 13> kReplicatedTables = {
    "tags",          "humans",           "folders",           "sessions",           "daily_notes",
    "transcripts",   "action_items",     "session_tags",      "organizations",      "session_documents",
    "synced_preferences", "session_attachments", "session_participants"};
bool replica_is_replicated_table(std::string_view table);

// The replicated value of column `column` of the row `row` has just stepped to. Fails with the
// Database kind for a column past the row's end or text that is not UTF-8.
ReplicaResult<nlohmann::json> replica_value_json(const db_core::Statement& row, int column);
// Binds `value` as parameter `index` (from 1); UnsupportedValue, with nothing bound, for a value
// outside the encoding.
ReplicaResult<void> replica_value_bind(db_core::Statement& statement, int index, const nlohmann::json& value);

// A field name read as a chunk pseudo-field of `transcripts`.`words_json`: "words_json#n" is the
// count, "words_json#<digits>" (an optional "+", leading zeros allowed, fitting 64 bits) a chunk.
struct ChunkedField {
  enum class Form : std::uint8_t { plain, count, index };
  Form form = Form::plain;
  std::uint64_t index = 0;
};
ChunkedField replica_chunked_field_parse(std::string_view table, std::string_view field);
// 256 for `transcripts`.`words_json`, none for every other field.
std::optional<std::size_t> e2ee_is_transcript_words_field(std::string_view table, std::string_view field);
// "words_json#3" and "words_json#n".
std::string replica_chunk_field_name(std::string_view field, std::uint64_t index);
std::string replica_chunk_count_field_name(std::string_view field);

// The words of a `words_json` value: the elements when it is a string holding a JSON array, else none.
std::optional<nlohmann::json> replica_words_array(const nlohmann::json& value);
// The array cut into consecutive chunks of 256 elements (an empty array has none).
std::vector<nlohmann::json> replica_words_chunks(const nlohmann::json& words);
// The count form (`is_chunk_field` false: the number of chunks) or chunk `index` (a copy, or null at
// and beyond the number of chunks).
nlohmann::json replica_chunk_field_value(const std::vector<nlohmann::json>& chunks, bool is_chunk_field,
                                         std::uint64_t index);

// A name placed into a statement as an identifier: double-quoted, an inner quote doubled. Only for names
// already checked against the replicated tables or a table's columns.
std::string replica_quote_identifier(std::string_view name);

}  // namespace db_app
