#pragma once
// Devices for the apply tests: each a migrated app.db of its own in a temp dir. A sender publishes with
// the real publishing code and hands its records (and witness versions of them) to a receiver, whose
// triggers queue them; records can also be sealed by hand with any version, time and writer.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <e2ee/record.hpp>

#include "db-app/e2ee/replica_apply.hpp"
#include "db-app/runner.hpp"
#include "replica_fixture.hpp"

namespace db_app::testing {

inline void exec_on(db_core::Connection& conn, const std::string& sql) {
  auto done = conn.execute(sql);
  ASSERT_TRUE(done.has_value()) << done.error().to_string() << "\n" << sql;
}

// A hand-sealed field record.
struct Sealed {
  std::string table;
  std::string row;
  std::string field;
  nlohmann::json value;
  std::uint64_t revision = 1;
  std::string writer = std::string(32, 'b');
  std::optional<std::uint64_t> edited_at_ms;
  bool deleted = false;
};

// Writes the sealed record into `e2ee_records` (and a witness row of its version when `witnessed`);
// the record id.
inline std::string put_sealed(db_core::Connection& conn, const std::string& workspace, const e2ee::WorkspaceKey& key,
                              const Sealed& s, bool witnessed = true) {
  e2ee::OwnedProtectedField field{s.table, s.row, s.field, s.writer, s.revision, s.deleted, s.edited_at_ms, s.value};
  auto sealed = e2ee::e2ee_seal_field(key, workspace, field);
  EXPECT_TRUE(sealed.has_value());
  auto insert = conn.prepare(
      "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, payload = excluded.payload");
  EXPECT_TRUE(insert->bind_text(1, sealed->record_id) && insert->bind_text(2, workspace) &&
              insert->bind_text(3, sealed->payload) && insert->run());
  if (witnessed) {
    auto witness = conn.prepare(
        "INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(workspace_id, record_id) DO UPDATE SET revision = excluded.revision, "
        "writer_id = excluded.writer_id, payload_hash = excluded.payload_hash");
    EXPECT_TRUE(witness->bind_text(1, workspace) && witness->bind_text(2, sealed->record_id) &&
                witness->bind_int64(3, static_cast<std::int64_t>(std::min<std::uint64_t>(s.revision, INT64_MAX))) &&
                witness->bind_text(4, s.writer) && witness->bind_text(5, e2ee::e2ee_payload_hash(sealed->payload)) &&
                witness->run());
  }
  return sealed->record_id;
}

// A device of the user: its own database, its own writer id.
class Device {
 public:
  Device() {
    auto conn = db_core::Connection::open({.path = dir_.path() / "app.db"});
    EXPECT_TRUE(conn.has_value());
    conn_.emplace(std::move(*conn));
    auto migrated = run_app_migrations(*conn_, false, nullptr);
    EXPECT_TRUE(migrated.has_value()) << migrated.error().to_string();
  }
  explicit Device(db_core::Connection& borrowed) : borrowed_(&borrowed) {}

  db_core::Connection& conn() { return borrowed_ ? *borrowed_ : *conn_; }
  void exec(const std::string& sql) { exec_on(conn(), sql); }
  std::vector<std::string> rows(const std::string& sql) { return rows_on(conn(), sql); }

  void publish(const WorkspaceKeyRings& rings) {
    auto done = replica_publish_all(conn(), rings, {});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }
  // Every stored record of this device into the other's replica, each with a witness row of its version
  // (the newer one kept), as the sync service and the witness would deliver them.
  void send_to(Device& other, const WorkspaceKeyRings& rings) {
    for (const auto& line : rows("SELECT id || char(1) || workspace_id || char(1) || payload FROM e2ee_records")) {
      const auto a = line.find('\1'), b = line.find('\1', a + 1);
      deliver(other, rings, line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1));
    }
  }
  static void deliver(Device& to, const WorkspaceKeyRings& rings, const std::string& id, const std::string& ws,
                      const std::string& payload) {
    auto opened = e2ee::e2ee_open_with_ring(rings.at(ws), ws, id, payload);
    ASSERT_TRUE(opened.has_value());
    auto insert = to.conn().prepare(
        "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "workspace_id = excluded.workspace_id, payload = excluded.payload WHERE payload != excluded.payload");
    ASSERT_TRUE(insert->bind_text(1, id) && insert->bind_text(2, ws) && insert->bind_text(3, payload) && insert->run());
    auto witness = to.conn().prepare(
        "INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(workspace_id, record_id) DO UPDATE SET revision = ?3, "
        "writer_id = ?4, payload_hash = ?5 WHERE (?3, ?4, ?5) > (revision, writer_id, payload_hash)");
    ASSERT_TRUE(witness->bind_text(1, ws) && witness->bind_text(2, id) &&
                witness->bind_int64(3, static_cast<std::int64_t>(opened->revision)) &&
                witness->bind_text(4, opened->writer_id) && witness->bind_text(5, e2ee::e2ee_payload_hash(payload)) &&
                witness->run());
  }

  // Pages until nothing is left (at most `pages`); the summed counters.
  ReplicaApplyOutcome apply_all(const WorkspaceKeyRings& rings, bool require_witness = false, int pages = 50) {
    ReplicaApplyOutcome sum;
    for (int i = 0; i < pages; ++i) {
      auto page = replica_apply_page(conn(), rings, context_, require_witness, 16, kReplicaApplyBytes);
      EXPECT_TRUE(page.has_value()) << page.error().to_string();
      if (!page) break;
      add(sum, *page);
      if (!page->remaining || (page->applied_fields == 0 && page->parked_records == 0 &&
                               page->rejected_rollbacks == 0 && page->rejected_unwitnessed == 0 &&
                               page->skipped_local_changes > 0))
        break;
    }
    return sum;
  }
  static void add(ReplicaApplyOutcome& sum, const ReplicaApplyOutcome& page) {
    sum.applied_fields += page.applied_fields;
    sum.skipped_local_changes += page.skipped_local_changes;
    sum.incomplete_chunk_columns += page.incomplete_chunk_columns;
    sum.rejected_rollbacks += page.rejected_rollbacks;
    sum.rejected_unwitnessed += page.rejected_unwitnessed;
    sum.parked_records += page.parked_records;
    sum.recorded_conflicts += page.recorded_conflicts;
    sum.merged_values += page.merged_values;
    sum.skipped_inactive_routes += page.skipped_inactive_routes;
    sum.consumed_entries += page.consumed_entries;
    sum.remaining = page.remaining;
  }

  std::atomic<std::uint64_t> checkpoints{0};
  CancelSignal cancel;
  CooperativeContext context_{checkpoints, cancel};

 private:
  test_support::TempDir dir_;
  std::optional<db_core::Connection> conn_;
  db_core::Connection* borrowed_ = nullptr;
};

inline WorkspaceKeyRings rings_with(const std::string& workspace, e2ee::WorkspaceKeyRing ring) {
  WorkspaceKeyRings rings;
  rings.emplace(workspace, std::move(ring));
  return rings;
}

// The plain rows of the replicated tables (key order) of a device: every column, or every column but
// the two a stub row takes from the clock when the records carry none.
inline std::vector<std::string> plain_rows(Device& device, const std::vector<std::string>& tables,
                                           bool without_stamps = false) {
  std::vector<std::string> out;
  for (const auto& table : tables) {
    std::string columns;
    for (const auto& name : device.rows("SELECT name FROM pragma_table_info('" + table + "')")) {
      if (without_stamps && (name == "created_at" || name == "updated_at")) continue;
      columns += (columns.empty() ? "" : ", ") + replica_quote_identifier(name);
    }
    for (auto& line : device.rows("SELECT " + columns + " FROM " + replica_quote_identifier(table) + " ORDER BY id"))
      out.push_back(table + ":" + line);
  }
  return out;
}

}  // namespace db_app::testing
