#include "session-ingest/error.hpp"

#include <fmt/format.h>
#include <json/read.hpp>
#include <json/write.hpp>

namespace session_ingest {

nlohmann::json marker_to_value(const IngestMarker& marker) { return json::to_value(marker); }

std::expected<IngestMarker, SessionIngestError> marker_from_value(const nlohmann::json& value) {
  auto marker = json::from_value<IngestMarker>(value, {.wording = json::Wording::legacy});
  if (!marker) return std::unexpected(SessionIngestError::Serialization{marker.error().message});
  return std::move(*marker);
}

std::string SessionIngestError::to_string() const {
  using E = SessionIngestError;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::InvalidEnvelope>) {
          return "invalid session ingest envelope: " + e.message;
        } else if constexpr (std::is_same_v<T, E::UnsupportedSchema>) {
          return fmt::format("session ingest schema {} is unsupported; supported version is {}", e.found, e.supported);
        } else if constexpr (std::is_same_v<T, E::EnvelopeTooLarge>) {
          return fmt::format("session ingest envelope is {} bytes; maximum is {}", e.size, e.maximum);
        } else if constexpr (std::is_same_v<T, E::WorkspaceMismatch>) {
          return fmt::format("workspace mismatch: expected '{}', received '{}'", e.expected, e.received);
        } else if constexpr (std::is_same_v<T, E::ForeignRecord>) {
          return fmt::format("{} '{}' belongs to a different session, workspace, or owner", e.kind, e.id);
        } else if constexpr (std::is_same_v<T, E::SessionNotOwnedBySource>) {
          return fmt::format("session '{}' is not owned by capture source '{}'", e.session_id, e.source_id);
        } else if constexpr (std::is_same_v<T, E::RecordNotOwnedBySource>) {
          return fmt::format("{} '{}' is not owned by capture source '{}'", e.kind, e.id, e.source_id);
        } else if constexpr (std::is_same_v<T, E::SessionFinalized>) {
          return fmt::format("session '{}' already finalized at revision {}", e.session_id, e.revision);
        } else if constexpr (std::is_same_v<T, E::SessionDeleted>) {
          return fmt::format("session '{}' was deleted", e.session_id);
        } else if constexpr (std::is_same_v<T, E::StaleRevision>) {
          return fmt::format("revision {} is older than applied revision {}", e.received, e.stored);
        } else if constexpr (std::is_same_v<T, E::RevisionContentMismatch>) {
          return fmt::format("revision {} was already applied with different content", e.revision);
        } else if constexpr (std::is_same_v<T, E::InvalidExistingMetadata>) {
          return fmt::format("existing metadata for {} '{}' is invalid", e.kind, e.id);
        } else if constexpr (std::is_same_v<T, E::Serialization>) {
          return "could not serialize session ingest data: " + e.error;
        } else {
          return "could not apply session ingest envelope: " + e.error.to_string();
        }
      },
      value_);
}

}  // namespace session_ingest
