// The apply page over an in-memory app database fed what a hostile or broken peer could store: sealed
// records with arbitrary tables, rows, fields, values, revisions and edit times (some with a byte
// flipped, some under a key the ring lacks), raw payloads under arbitrary ids, witness rows and local
// states of any shape. Besides crashes it checks that when no record opens, no plain table is written.
#include "replica_apply_fuzz.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <e2ee/record.hpp>

#include "db-app/e2ee/replica_apply.hpp"
#include "db-app/runner.hpp"

namespace replica_fuzz {
namespace {

using namespace db_app;

constexpr std::array<std::string_view, 17> kTables = {
    "tags", "humans", "folders", "sessions", "daily_notes", "transcripts", "action_items", "session_tags", "organizations",
    "session_documents", "synced_preferences", "session_attachments", "session_participants", "nope", "e2ee_records",
    "sqlite_master", "tags\"; DROP TABLE tags; --"};
constexpr std::array<std::string_view, 14> kFields = {
    "$row", "name", "title", "text", "body", "words_json", "words_json#n", "words_json#0", "words_json#1",
    "id", "workspace_id", "session_id", "deleted_at", "deletion_context"};
// Cleared before every input, in an order that leaves no trigger's queue entry behind.
constexpr std::array<std::string_view, 27> kCleared = {
    "tags", "humans", "folders", "sessions", "daily_notes", "transcripts", "action_items", "session_tags",
    "organizations", "session_documents", "synced_preferences", "session_attachments", "session_participants",
    "entity_mentions", "local_library_connections", "e2ee_field_conflicts", "e2ee_parked_records", "e2ee_local_state",
    "e2ee_witness_records", "e2ee_records", "e2ee_replica_payload_hashes", "e2ee_replica_pending", "e2ee_dirty_rows",
    "e2ee_apply_guard", "e2ee_witness_pending", "e2ee_witness_repair_pending", "e2ee_ciphertext_archive"};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string text(std::size_t max) {
    const std::size_t n = std::min<std::size_t>(byte() % (max + 1), size_ - std::min(pos_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::uint64_t number() {
    switch (byte() % 4) {
      case 0: return byte();
      case 1: return 1;
      case 2: return std::uint64_t{1} << 63;
      default: return ~std::uint64_t{0} - byte();
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

db_core::Connection& database() {
  static db_core::Connection conn = [] {
    auto opened = db_core::Connection::open({});
    if (!opened || !run_app_migrations(*opened, false, nullptr)) std::abort();
    return std::move(*opened);
  }();
  return conn;
}

e2ee::WorkspaceKey key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return e2ee::e2ee_workspace_key_from_bytes(e2ee::KeyBytes(std::span<const std::uint8_t, 32>(bytes)));
}

void run(db_core::Connection& conn, const std::string& sql, std::initializer_list<std::string_view> texts,
         std::initializer_list<std::int64_t> numbers = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) std::abort();
  int i = 0;
  for (auto t : texts) (void)stmt->bind_text(++i, t);
  for (auto n : numbers) (void)stmt->bind_int64(++i, n);
  (void)stmt->run();
}

std::int64_t plain_rows(db_core::Connection& conn) {
  std::int64_t total = 0;
  for (auto table : kReplicatedTables) {
    auto stmt = conn.prepare("SELECT count(*) FROM " + replica_quote_identifier(table));
    if (!stmt) std::abort();
    auto row = stmt->step();
    if (!row || !*row) std::abort();
    total += stmt->column_int64(0);
  }
  return total;
}

}  // namespace

void replica_apply_fuzz(const std::uint8_t* data, std::size_t size) {
  auto& conn = database();
  for (auto table : kCleared)
    if (!conn.execute("DELETE FROM " + replica_quote_identifier(table))) std::abort();
  Reader in(data, size);
  const std::string ws = "w";
  WorkspaceKeyRings rings;
  rings.emplace(ws, e2ee::WorkspaceKeyRing{key(1), {}});
  if (in.byte() % 2) rings.at(ws).earlier.push_back(key(2));
  const auto& ring = rings.at(ws);

  bool any_opens = false;
  std::vector<std::string> ids;
  const int records = in.byte() % 8 + 1;
  for (int r = 0; r < records; ++r) {
    const auto mode = in.byte() % 5;
    std::string id, payload;
    if (mode == 4) {  // raw text under an arbitrary id
      id = in.text(48);
      payload = in.text(96);
    } else {
      e2ee::OwnedProtectedField field;
      field.table = std::string(kTables[in.byte() % kTables.size()]);
      field.row_id = in.byte() % 3 ? std::string(1, static_cast<char>('a' + in.byte() % 3)) : in.text(8);
      field.field = in.byte() % 4 ? std::string(kFields[in.byte() % kFields.size()]) : in.text(12);
      const auto value_text = in.text(40);
      auto value = nlohmann::json::parse(value_text, nullptr, false);
      field.value = value.is_discarded() ? nlohmann::json(value_text) : value;
      field.revision = in.number();
      field.deleted = in.byte() % 4 == 0;
      if (in.byte() % 2) field.edited_at_ms = in.number();
      field.writer_id = std::string(32, "0af"[in.byte() % 3]);
      const auto sealing = mode == 3 ? key(3) : in.byte() % 3 ? ring.current.clone() : key(2);
      auto sealed = e2ee::e2ee_seal_field(sealing, ws, field);
      if (!sealed) continue;
      id = sealed->record_id;
      payload = sealed->payload;
      if (mode == 2 && !payload.empty()) payload[in.byte() % payload.size()] ^= static_cast<char>(in.byte() | 1);
    }
    run(conn, "INSERT OR REPLACE INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?)", {id, ws, payload});
    if (in.byte() % 2)
      run(conn,
          "INSERT OR REPLACE INTO e2ee_witness_records (workspace_id, record_id, payload_hash, revision) "
          "VALUES (?, ?, ?, ?)",
          {ws, id, e2ee::e2ee_payload_hash(payload)}, {1});
    if (e2ee::e2ee_open_with_ring(ring, ws, id, payload)) any_opens = true;
    ids.push_back(id);
  }
  // Local states a broken or older build may have left, some naming the records above.
  const int states = in.byte() % 4;
  for (int s = 0; s < states; ++s) {
    const std::string record = !ids.empty() && in.byte() % 2 ? ids[in.byte() % ids.size()] : in.text(20);
    auto stmt = conn.prepare(
        "INSERT OR REPLACE INTO e2ee_local_state (record_id, workspace_id, table_name, row_id, field_name, revision, "
        "writer_id, value_tag, payload_hash, edited_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) std::abort();
    (void)stmt->bind_text(1, record);
    (void)stmt->bind_text(2, ws);
    (void)stmt->bind_text(3, kTables[in.byte() % kTables.size()]);
    (void)stmt->bind_text(4, std::string(1, static_cast<char>('a' + in.byte() % 3)));
    (void)stmt->bind_text(5, kFields[in.byte() % kFields.size()]);
    (void)stmt->bind_int64(6, static_cast<std::int64_t>(in.number()));
    (void)stmt->bind_text(7, in.text(32));
    (void)stmt->bind_text(8, in.text(43));
    (void)stmt->bind_text(9, in.text(43));
    (void)stmt->bind_int64(10, static_cast<std::int64_t>(in.number()));
    (void)stmt->run();
  }

  std::atomic<std::uint64_t> count{0};
  const CooperativeContext context(count, CancelSignal{});
  const bool require_witness = in.byte() % 2;
  const std::uint64_t groups = in.byte() % 4 + 1;
  const std::uint64_t bytes = 1 + static_cast<std::uint64_t>(in.byte()) * 256;
  for (int page = 0; page < 3; ++page) {
    auto outcome = replica_apply_page(conn, rings, context, require_witness, groups, bytes);
    if (conn.in_transaction()) std::abort();  // every path ends its transaction
    if (!outcome || !outcome->remaining) break;
  }
  if (!any_opens && plain_rows(conn) != 0) std::abort();
}

}  // namespace replica_fuzz
