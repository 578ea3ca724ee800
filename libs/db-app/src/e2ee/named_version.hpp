#pragma once
// The order every writer of a row that names a ciphertext by its hash follows (local state, witness
// records): keep the ciphertext resolvable, upsert the row, refresh the record's upload-queue entry,
// prune the record's archive. The first failure ends it.
#include <string_view>

#include "db-app/e2ee/replica_storage.hpp"

namespace db_app::detail {

template <class Upsert>
ReplicaResult<void> write_named_version(db_core::Connection& conn, std::string_view workspace_id,
                                        std::string_view record_id, std::string_view payload_hash,
                                        std::string_view payload, Upsert&& upsert) {
  if (auto r = replica_ciphertext_retain(conn, workspace_id, record_id, payload_hash, payload); !r) return r;
  if (auto r = upsert(); !r) return std::unexpected(r.error());
  if (auto r = witness_pending_enqueue(conn, record_id); !r) return r;
  return replica_archive_prune(conn, workspace_id, record_id);
}

}  // namespace db_app::detail
