#include "db-app/e2ee/witness_check.hpp"

#include "db-app/e2ee/replica_value.hpp"

namespace db_app {

namespace {

bool field_matches(const e2ee::OwnedProtectedField& field, std::int64_t revision, std::string_view writer_id) {
  return replica_is_replicated_table(field.table) && revision >= 0 &&
         field.revision == static_cast<std::uint64_t>(revision) && field.writer_id == writer_id;
}

}  // namespace

ReplicaResult<void> replica_synced_table_lookup(const e2ee::OwnedProtectedField& field, std::string_view payload_hash,
                                                std::string_view payload, std::int64_t revision,
                                                std::string_view writer_id) {
  if (!field_matches(field, revision, writer_id) || e2ee::e2ee_payload_hash(payload) != payload_hash)
    return replica_fail(ReplicaError::Kind::RollbackDetected);
  return {};
}

ReplicaResult<void> witness_payload_verify(const e2ee::WorkspaceKeyRing& ring, std::string_view workspace_id,
                                           std::string_view record_id, std::string_view payload_hash,
                                           std::string_view payload, std::int64_t revision,
                                           std::string_view writer_id) {
  if (e2ee::e2ee_payload_hash(payload) != payload_hash) return replica_fail(ReplicaError::Kind::RollbackDetected);
  auto opened = e2ee::e2ee_open_with_ring(ring, workspace_id, record_id, payload);
  if (!opened) return ReplicaResult<void>(std::unexpect, opened.error());  // in place: no temporary to move
  // The hash was checked above; the lookup's own hash check would only hash the payload again.
  if (!field_matches(*opened, revision, writer_id)) return replica_fail(ReplicaError::Kind::RollbackDetected);
  return {};
}

}  // namespace db_app
