#pragma once
// A migrated app.db with the replica's helpers: keys from a fill byte, local-state records whose
// hash matches their payload, and replica rows written straight into `e2ee_records`.
#include <array>
#include <string>

#include <e2ee/keys.hpp>
#include <e2ee/record.hpp>

#include "../fixture.hpp"
#include "db-app/e2ee/replica_storage.hpp"

namespace db_app::testing {

inline e2ee::WorkspaceKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return e2ee::e2ee_workspace_key_from_bytes(e2ee::KeyBytes(std::span<const std::uint8_t, 32>(bytes)));
}

inline e2ee::WorkspaceKeyRing ring_of(std::uint8_t current, std::vector<std::uint8_t> earlier = {}) {
  e2ee::WorkspaceKeyRing ring{key_of(current), {}};
  for (auto fill : earlier) ring.earlier.push_back(key_of(fill));
  return ring;
}

inline LocalStateRecord state(std::string record_id, std::string workspace_id, std::string payload,
                              std::int64_t revision = 1, std::string writer_id = std::string(32, 'a')) {
  LocalStateRecord r;
  r.record_id = std::move(record_id);
  r.workspace_id = std::move(workspace_id);
  r.table_name = "tags";
  r.row_id = "t1";
  r.field_name = "name";
  r.revision = revision;
  r.writer_id = std::move(writer_id);
  r.value_tag = "tag";
  r.payload_hash = e2ee::e2ee_payload_hash(payload);
  r.payload = std::move(payload);
  return r;
}

class ReplicaTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
  }
  void put_replica(const std::string& id, const std::string& workspace, const std::string& payload) {
    exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('" + id + "', '" + workspace + "', '" + payload +
         "') ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, payload = excluded.payload");
  }
  std::vector<std::string> archive() {
    return rows("SELECT workspace_id, record_id, payload FROM e2ee_ciphertext_archive ORDER BY 1, 2, 3");
  }
};

template <class T>
std::string error_text(const ReplicaResult<T>& result) {
  return result ? std::string("<ok>") : result.error().to_string();
}

}  // namespace db_app::testing
