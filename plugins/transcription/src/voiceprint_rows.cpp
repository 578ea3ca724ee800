#include "transcription-plugin/voiceprint_rows.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <variant>

namespace transcription_plugin {

namespace {

using db_core::ValueType;

constexpr std::string_view kCandidateColumns =
    "id, workspace_id, keyring_scope, keyring_key, sync_scope, model_provider, model_version, capture_domain, "
    "source_session_id, source_transcript_id, source_attachment_id, source_speaker_label, speaker_channel, "
    "speaker_index, source_start_ms, source_end_ms, quality_score, expires_at, created_at, updated_at, deleted_at";

std::string_view sql_type(ValueType type) {
  switch (type) {
    case ValueType::integer: return "INTEGER";
    case ValueType::real: return "REAL";
    case ValueType::text: return "TEXT";
    case ValueType::blob: return "BLOB";
    case ValueType::null: return "NULL";
  }
  return "NULL";
}

// Reads columns of one row by name.
class RowReader {
 public:
  explicit RowReader(const db_core::Statement& row) : row_(row) {}

  std::expected<std::string, std::string> text(std::string_view name) const {
    auto column = checked(name, ValueType::text, "String", false);
    if (!column) return std::unexpected(column.error());
    return row_.column_text(*column);
  }
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view name) const {
    auto column = checked(name, ValueType::text, "Option<String>", true);
    if (!column) return std::unexpected(column.error());
    if (row_.column_type(*column) == ValueType::null) return std::optional<std::string>{};
    return std::optional<std::string>(row_.column_text(*column));
  }
  std::expected<std::int64_t, std::string> integer(std::string_view name) const {
    auto column = checked(name, ValueType::integer, "i64", false);
    if (!column) return std::unexpected(column.error());
    return row_.column_int64(*column);
  }
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view name) const {
    auto column = checked(name, ValueType::integer, "Option<i64>", true);
    if (!column) return std::unexpected(column.error());
    if (row_.column_type(*column) == ValueType::null) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(row_.column_int64(*column));
  }
  std::expected<double, std::string> real(std::string_view name) const {
    auto column = checked(name, ValueType::real, "f64", false);
    if (!column) return std::unexpected(column.error());
    return row_.column_double(*column);
  }

 private:
  std::expected<int, std::string> checked(std::string_view name, ValueType wanted, std::string_view value_type,
                                          bool nullable) const {
    for (int column = 0; column < row_.column_count(); ++column) {
      if (row_.column_name(column) != name) continue;
      const auto stored = row_.column_type(column);
      if (stored == wanted || (nullable && stored == ValueType::null)) return column;
      return std::unexpected(fmt::format(
          "error occurred while decoding column \"{}\": mismatched types; value type {} (as SQL type {}) is not "
          "compatible with SQL type {}",
          name, value_type, sql_type(wanted), sql_type(stored)));
    }
    return std::unexpected("no column found for name: " + std::string(name));
  }

  const db_core::Statement& row_;
};

#define READ_INTO(target, call)             \
  do {                                      \
    auto value = (call);                    \
    if (!value) return std::unexpected(value.error()); \
    target = std::move(*value);             \
  } while (false)

using Bound = std::variant<std::string, std::int64_t, std::monostate>;

std::expected<db_core::Statement, std::string> prepared(db_core::Connection& db, const std::string& sql,
                                                        std::initializer_list<Bound> values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error().to_string());
  int index = 1;
  for (const auto& value : values) {
    std::expected<void, db_core::Error> bound;
    if (auto* text = std::get_if<std::string>(&value)) bound = statement->bind_text(index, *text);
    else if (auto* number = std::get_if<std::int64_t>(&value)) bound = statement->bind_int64(index, *number);
    else bound = statement->bind_null(index);
    if (!bound) return std::unexpected(bound.error().to_string());
    ++index;
  }
  return std::move(*statement);
}

template <class T, class Decode>
std::expected<std::vector<T>, std::string> all_rows(db_core::Statement statement, Decode decode) {
  std::vector<T> out;
  for (;;) {
    auto more = statement.step();
    if (!more) return std::unexpected(more.error().to_string());
    if (!*more) return out;
    auto row = decode(statement);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

std::string candidate_query(std::string_view conditions, std::string_view tail) {
  return fmt::format("SELECT {} FROM voiceprint_candidates WHERE {} AND deleted_at IS NULL {}", kCandidateColumns,
                     conditions, tail);
}

}  // namespace

std::expected<VoiceprintCandidate, std::string> read_voiceprint_candidate_row(const db_core::Statement& row) {
  RowReader read(row);
  VoiceprintCandidate c;
  READ_INTO(c.id, read.text("id"));
  READ_INTO(c.workspace_id, read.text("workspace_id"));
  READ_INTO(c.keyring_scope, read.text("keyring_scope"));
  READ_INTO(c.keyring_key, read.text("keyring_key"));
  READ_INTO(c.sync_scope, read.text("sync_scope"));
  READ_INTO(c.model_provider, read.text("model_provider"));
  READ_INTO(c.model_version, read.text("model_version"));
  READ_INTO(c.capture_domain, read.text("capture_domain"));
  READ_INTO(c.source_session_id, read.text("source_session_id"));
  READ_INTO(c.source_transcript_id, read.text("source_transcript_id"));
  READ_INTO(c.source_attachment_id, read.text("source_attachment_id"));
  READ_INTO(c.source_speaker_label, read.text("source_speaker_label"));
  READ_INTO(c.speaker_channel, read.integer("speaker_channel"));
  READ_INTO(c.speaker_index, read.optional_integer("speaker_index"));
  READ_INTO(c.source_start_ms, read.integer("source_start_ms"));
  READ_INTO(c.source_end_ms, read.integer("source_end_ms"));
  READ_INTO(c.quality_score, read.real("quality_score"));
  READ_INTO(c.expires_at, read.text("expires_at"));
  READ_INTO(c.created_at, read.text("created_at"));
  READ_INTO(c.updated_at, read.text("updated_at"));
  READ_INTO(c.deleted_at, read.optional_text("deleted_at"));
  return c;
}

std::expected<VoiceprintKeyringRef, std::string> read_voiceprint_key_row(const db_core::Statement& row) {
  RowReader read(row);
  VoiceprintKeyringRef ref;
  READ_INTO(ref.keyring_scope, read.text("keyring_scope"));
  READ_INTO(ref.keyring_key, read.text("keyring_key"));
  return ref;
}

#undef READ_INTO

std::expected<std::optional<VoiceprintCandidate>, std::string> load_voiceprint_candidate(db_core::Connection& db,
                                                                                         const std::string& id) {
  auto statement = prepared(db, candidate_query("id = ?", "LIMIT 1"), {id});
  if (!statement) return std::unexpected(statement.error());
  auto rows = all_rows<VoiceprintCandidate>(std::move(*statement), read_voiceprint_candidate_row);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<VoiceprintCandidate>{};
  return std::optional<VoiceprintCandidate>(std::move(rows->front()));
}

std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_speaker(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index) {
  Bound index = speaker_index ? Bound(*speaker_index) : Bound(std::monostate{});
  auto statement = prepared(db,
                            candidate_query("workspace_id = ? AND source_transcript_id = ? AND speaker_channel = ? "
                                            "AND speaker_index IS ?",
                                            "ORDER BY source_start_ms, id"),
                            {workspace_id, transcript_id, speaker_channel, index});
  if (!statement) return std::unexpected(statement.error());
  return all_rows<VoiceprintCandidate>(std::move(*statement), read_voiceprint_candidate_row);
}

std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_transcript(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id) {
  auto statement = prepared(db,
                            candidate_query("workspace_id = ? AND source_transcript_id = ?",
                                            "ORDER BY speaker_channel, speaker_index, source_start_ms, id"),
                            {workspace_id, transcript_id});
  if (!statement) return std::unexpected(statement.error());
  return all_rows<VoiceprintCandidate>(std::move(*statement), read_voiceprint_candidate_row);
}

std::expected<std::vector<VoiceprintKeyringRef>, std::string> expired_voiceprint_candidate_keys(
    db_core::Connection& db, const std::string& cutoff) {
  auto statement = prepared(db,
                            "SELECT keyring_scope, keyring_key FROM voiceprint_candidates WHERE expires_at <= ? AND "
                            "deleted_at IS NULL ORDER BY created_at, id",
                            {cutoff});
  if (!statement) return std::unexpected(statement.error());
  return all_rows<VoiceprintKeyringRef>(std::move(*statement), read_voiceprint_key_row);
}

std::expected<std::vector<VoiceprintKeyringRef>, std::string> other_human_exemplar_keys(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    const std::string& speaker_label, const std::string& human_id) {
  auto statement = prepared(db,
                            "SELECT keyring_scope, keyring_key FROM voiceprint_exemplars WHERE workspace_id = ? AND "
                            "source_transcript_id = ? AND source_speaker_label = ? AND human_id <> ? AND "
                            "deleted_at IS NULL ORDER BY created_at, id",
                            {workspace_id, transcript_id, speaker_label, human_id});
  if (!statement) return std::unexpected(statement.error());
  return all_rows<VoiceprintKeyringRef>(std::move(*statement), read_voiceprint_key_row);
}

}  // namespace transcription_plugin
