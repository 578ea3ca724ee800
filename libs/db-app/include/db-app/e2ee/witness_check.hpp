#pragma once
// The check every witnessed payload passes before it is trusted: its hash is the witnessed hash, it
// opens under the workspace's key ring for its record, and the field it seals belongs to a
// replicated table and carries the witnessed revision and writer id. A mismatch is what a rollback
// or a substitution of encrypted data looks like: "encrypted replica rollback was detected".
#include <cstdint>
#include <string_view>

#include <e2ee/keys.hpp>
#include <e2ee/record.hpp>

#include "db-app/e2ee/replica_error.hpp"

namespace db_app {

// The opened field against the witness: a replicated table (exact name), a revision of 0 or more equal
// to `revision`, the writer id byte for byte, then the payload's hash equal to `payload_hash` (hashed
// only when the rest passed). RollbackDetected at the first that fails.
ReplicaResult<void> replica_synced_table_lookup(const e2ee::OwnedProtectedField& field, std::string_view payload_hash,
                                                std::string_view payload, std::int64_t revision,
                                                std::string_view writer_id);

// The whole check of one witnessed version: RollbackDetected for a payload that does not hash to
// `payload_hash` (nothing opened), the E2EE error (Crypto) when it does not open under the ring for
// the workspace and record, RollbackDetected when the opened field fails the lookup above.
ReplicaResult<void> witness_payload_verify(const e2ee::WorkspaceKeyRing& ring, std::string_view workspace_id,
                                           std::string_view record_id, std::string_view payload_hash,
                                           std::string_view payload, std::int64_t revision,
                                           std::string_view writer_id);

}  // namespace db_app
