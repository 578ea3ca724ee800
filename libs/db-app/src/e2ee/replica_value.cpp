#include "db-app/e2ee/replica_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <base/utf8.hpp>
#include <e2ee/base64url.hpp>

namespace db_app {

bool replica_is_replicated_table(std::string_view table) {
  return std::find(kReplicatedTables.begin(), kReplicatedTables.end(), table) != kReplicatedTables.end();
}

ReplicaResult<nlohmann::json> replica_value_json(const db_core::Statement& row, int column) {
  if (column < 0 || column >= row.column_count())
    return std::unexpected(db_core::Error::other("column index " + std::to_string(column) +
                                                 " is out of range for " + std::to_string(row.column_count()) +
                                                 " columns"));
  switch (row.column_type(column)) {
    case db_core::ValueType::null: return nlohmann::json(nullptr);
    case db_core::ValueType::integer: return nlohmann::json(row.column_int64(column));
    case db_core::ValueType::real: {
      const double value = row.column_double(column);
      if (!std::isfinite(value)) return nlohmann::json(nullptr);
      return nlohmann::json(value);
    }
    case db_core::ValueType::text: {
      const auto bytes = row.column_text_bytes(column);
      if (!base::is_valid_utf8(bytes))
        return std::unexpected(db_core::Error::other("column " + std::to_string(column) + " holds text that is not UTF-8"));
      return nlohmann::json(std::string(bytes));
    }
    case db_core::ValueType::blob: {
      nlohmann::json object = nlohmann::json::object();
      object[std::string(kReplicaBlobMarker)] = e2ee::base64url_encode(row.column_blob_bytes(column));
      return object;
    }
  }
  return replica_fail(ReplicaError::Kind::UnsupportedValue);
}

ReplicaResult<void> replica_value_bind(db_core::Statement& statement, int index, const nlohmann::json& value) {
  std::expected<void, db_core::Error> bound;
  switch (value.type()) {
    case nlohmann::json::value_t::null: bound = statement.bind_null(index); break;
    case nlohmann::json::value_t::boolean: bound = statement.bind_int64(index, value.get<bool>() ? 1 : 0); break;
    case nlohmann::json::value_t::number_integer: bound = statement.bind_int64(index, value.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        bound = statement.bind_int64(index, static_cast<std::int64_t>(number));
      else
        bound = statement.bind_double(index, static_cast<double>(number));
      break;
    }
    case nlohmann::json::value_t::number_float: bound = statement.bind_double(index, value.get<double>()); break;
    case nlohmann::json::value_t::string: bound = statement.bind_text(index, value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::object: {
      if (value.size() != 1) return replica_fail(ReplicaError::Kind::UnsupportedValue);
      const auto member = value.begin();
      if (member.key() != kReplicaBlobMarker || !member->is_string())
        return replica_fail(ReplicaError::Kind::UnsupportedValue);
      auto bytes = e2ee::base64url_decode(member->get_ref<const std::string&>());
      if (!bytes) return replica_fail(ReplicaError::Kind::UnsupportedValue);
      bound = statement.bind_blob(index, *bytes);
      break;
    }
    default: return replica_fail(ReplicaError::Kind::UnsupportedValue);
  }
  if (!bound) return std::unexpected(bound.error());
  return {};
}

ChunkedField replica_chunked_field_parse(std::string_view table, std::string_view field) {
  if (table != "transcripts") return {};
  const auto hash = field.rfind('#');
  if (hash == std::string_view::npos || field.substr(0, hash) != kTranscriptWordsField) return {};
  std::string_view suffix = field.substr(hash + 1);
  if (suffix == "n") return {ChunkedField::Form::count, 0};
  if (!suffix.empty() && suffix.front() == '+') suffix.remove_prefix(1);
  if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  std::uint64_t index = 0;
  const auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), index);
  if (ec != std::errc() || end != suffix.data() + suffix.size()) return {};
  return {ChunkedField::Form::index, index};
}

std::optional<std::size_t> e2ee_is_transcript_words_field(std::string_view table, std::string_view field) {
  if (table == "transcripts" && field == kTranscriptWordsField) return kTranscriptWordsChunkSize;
  return std::nullopt;
}

std::string replica_chunk_field_name(std::string_view field, std::uint64_t index) {
  return std::string(field) + "#" + std::to_string(index);
}

std::string replica_chunk_count_field_name(std::string_view field) { return std::string(field) + "#n"; }

std::optional<nlohmann::json> replica_words_array(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = nlohmann::json::parse(value.get_ref<const std::string&>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return parsed;
}

std::vector<nlohmann::json> replica_words_chunks(const nlohmann::json& words) {
  std::vector<nlohmann::json> chunks;
  if (!words.is_array()) return chunks;
  const auto& elements = words.get_ref<const nlohmann::json::array_t&>();
  const std::size_t count = elements.size();
  chunks.reserve((count + kTranscriptWordsChunkSize - 1) / kTranscriptWordsChunkSize);
  for (std::size_t start = 0; start < count; start += kTranscriptWordsChunkSize) {
    const std::size_t end = std::min(count, start + kTranscriptWordsChunkSize);
    nlohmann::json chunk = nlohmann::json::array();
    chunk.get_ref<nlohmann::json::array_t&>().assign(elements.begin() + static_cast<std::ptrdiff_t>(start),
                                                     elements.begin() + static_cast<std::ptrdiff_t>(end));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

nlohmann::json replica_chunk_field_value(const std::vector<nlohmann::json>& chunks, bool is_chunk_field,
                                         std::uint64_t index) {
  if (!is_chunk_field) return nlohmann::json(static_cast<std::uint64_t>(chunks.size()));
  if (index < chunks.size()) return chunks[static_cast<std::size_t>(index)];
  return nlohmann::json(nullptr);
}

std::string replica_quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace db_app
