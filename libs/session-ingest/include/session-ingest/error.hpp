#pragma once
// The ingest marker stamped into the metadata of every row an envelope writes, and the one error type of
// the whole ingest path.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

#include "db-core/error.hpp"

namespace session_ingest {

// The metadata member that holds a row's marker; envelopes may not bring it at the top of any metadata.
inline constexpr std::string_view kMarkerKey = "corvane_capture_ingest";

// Which source wrote a row, at which revision, with which content fingerprint, and whether that revision
// was final. Stored as an object with its members in byte order (content_hash, finalized, revision,
// source_id); read from such an object (further members ignored) or from an array of the four members in
// declaration order.
struct IngestMarker {
  std::string source_id;
  std::uint64_t revision = 0;
  std::string content_hash;
  bool finalized = false;

  bool operator==(const IngestMarker&) const = default;
};

constexpr auto json_schema(json::tag<IngestMarker>) {
  using M = IngestMarker;
  return json::record<M>("IngestMarker", json::field("source_id", &M::source_id), json::field("revision", &M::revision),
                         json::field("content_hash", &M::content_hash), json::field("finalized", &M::finalized));
}

class SessionIngestError;

nlohmann::json marker_to_value(const IngestMarker& marker);
// A value that does not read is `Serialization` with the reader's text.
std::expected<IngestMarker, SessionIngestError> marker_from_value(const nlohmann::json& value);

class SessionIngestError {
 public:
  struct InvalidEnvelope { std::string message; };
  struct UnsupportedSchema { std::uint32_t found = 0; std::uint32_t supported = 0; };
  struct EnvelopeTooLarge { std::uint64_t size = 0; std::uint64_t maximum = 0; };
  struct WorkspaceMismatch { std::string expected; std::string received; };
  struct ForeignRecord { std::string kind; std::string id; };
  struct SessionNotOwnedBySource { std::string session_id; std::string source_id; };
  struct RecordNotOwnedBySource { std::string kind; std::string id; std::string source_id; };
  struct SessionFinalized { std::string session_id; std::uint64_t revision = 0; };
  struct SessionDeleted { std::string session_id; };
  struct StaleRevision { std::uint64_t received = 0; std::uint64_t stored = 0; };
  struct RevisionContentMismatch { std::uint64_t revision = 0; };
  struct InvalidExistingMetadata { std::string kind; std::string id; };
  struct Serialization { std::string error; };
  struct Database { db_core::Error error; };

  // In this order: the index of each alternative is the variant's number.
  using Variant = std::variant<InvalidEnvelope, UnsupportedSchema, EnvelopeTooLarge, WorkspaceMismatch, ForeignRecord,
                               SessionNotOwnedBySource, RecordNotOwnedBySource, SessionFinalized, SessionDeleted,
                               StaleRevision, RevisionContentMismatch, InvalidExistingMetadata, Serialization,
                               Database>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  SessionIngestError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: wraps implicitly
  // A database error is `Database` (what a pooled connection's run gives back).
  SessionIngestError(db_core::Error error) : value_(Database{std::move(error)}) {}  // NOLINT

  static SessionIngestError invalid(std::string message) { return InvalidEnvelope{std::move(message)}; }

  const Variant& value() const { return value_; }
  template <class V>
  bool is() const { return std::holds_alternative<V>(value_); }
  // The only transient failure: the same envelope may apply later.
  bool is_database() const { return is<Database>(); }

  // "invalid session ingest envelope: revision must be greater than zero", "revision 2 is older than
  // applied revision 5", "could not apply session ingest envelope: error returned from database: ...".
  std::string to_string() const;

 private:
  Variant value_;
};

}  // namespace session_ingest
