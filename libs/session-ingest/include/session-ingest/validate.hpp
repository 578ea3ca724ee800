#pragma once
// The checks an envelope passes before it touches the database: size, schema version, workspace, required
// identifiers and times (the session id a UUID, as the vault takes it), length limits, unique ids per
// list, time ranges, references inside the envelope and the reserved metadata key. The first failing
// rule is the error; nothing is read from the database.
#include <cstdint>
#include <expected>
#include <string_view>

#include "session-ingest/error.hpp"
#include "session-ingest/records.hpp"

namespace session_ingest {

inline constexpr std::uint64_t kMaxEnvelopeBytes = 2'097'152;
inline constexpr std::uint32_t kSupportedSchemaVersion = 1;

// `json_len`: the length of the envelope written as compact JSON (envelope_json_length).
std::expected<void, SessionIngestError> validate_ingest_envelope(std::string_view expected_workspace_id,
                                                                 const SessionIngestEnvelope& envelope,
                                                                 std::uint64_t json_len);

}  // namespace session_ingest
