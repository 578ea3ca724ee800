#pragma once
// The child rows of an applied envelope: the ownership pass, the stored metadata and its marker, the four
// writers and the sweep of children an envelope no longer holds. Everything runs synchronously on the
// apply's connection, inside its open transaction.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db-core/rows.hpp"
#include "db-core/sqlite.hpp"
#include "session-ingest/error.hpp"
#include "session-ingest/records.hpp"

namespace session_ingest::detail {

using Result = std::expected<void, SessionIngestError>;

// Runs a query bound with `id`: the statement standing on its first row, or none when there is none.
std::expected<std::optional<db_core::Statement>, db_core::Error> first_row(db_core::Connection& conn,
                                                                           std::string_view sql, const std::string& id);

// The current row's text columns by name, in the order given.
template <std::size_t N>
std::expected<std::array<std::string, N>, db_core::Error> text_columns(const db_core::Statement& row,
                                                                       const std::array<std::string_view, N>& names) {
  db_core::ColumnReader read(row);
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = read.text(names[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    out[i] = std::move(*text);
  }
  return out;
}

// The marker stored in a row's metadata text, or none. Text that is not a JSON object is
// `InvalidExistingMetadata` (kind, id); a marker member that does not read is `Serialization`.
std::expected<std::optional<IngestMarker>, SessionIngestError> read_ingest_marker(std::string_view kind,
                                                                                  std::string_view id,
                                                                                  std::string_view metadata);

// The metadata text to store: the stored members (when given), those of `record_metadata` over them, and the
// marker under its key; compact, keys in byte order.
std::expected<std::string, SessionIngestError> compose_row_metadata(std::string_view kind, std::string_view id,
                                                                   const std::optional<std::string>& existing,
                                                                   const JsonObject& record_metadata,
                                                                   const IngestMarker& marker);

bool marker_names_source(const std::optional<IngestMarker>& marker, std::string_view source_id);

// Refuses child ids used by a row of another workspace or session, or by a row this source did not write;
// a participant's person must be absent or of the envelope's workspace and owner.
Result check_children_owned(db_core::Connection& conn, const SessionIngestEnvelope& envelope);

// Documents, attachments, transcripts, then participants (and their persons), each in envelope order.
Result write_children(db_core::Connection& conn, const SessionIngestEnvelope& envelope, const IngestMarker& marker);

// Soft-deletes the live children of the session that carry this source's marker and that the envelope no
// longer holds; both times are the session's `updated_at`.
Result sweep_absent_children(db_core::Connection& conn, const SessionIngestEnvelope& envelope);

}  // namespace session_ingest::detail
