// libFuzzer entry: arbitrary bytes through the encrypted replica's readers of what other devices send.
// The first byte picks: 0 a JSON value bound as a column value and read back (the replicated value
// encoding), 1 a field name read as a transcript chunk name, 2 a `words_json` text cut into chunks, 3 a
// sequence of witness log events stored as witness records, and exactly 4 the apply page
// (replica_apply_fuzz.cpp: its own target "replica-apply" compiles with REPLICA_FUZZ_APPLY_ONLY, the
// lighter "replica" target without the apply). Besides crashes, leaks and undefined
// behaviour it checks that a bound value reads back to a value that binds and reads back the same,
// that a chunk name written again parses to the same index, that the chunks are the words, and that
// a stored witness version and read position never move back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <e2ee/record.hpp>

#include "db-app/e2ee/replica_value.hpp"
#include "db-app/e2ee/witness.hpp"
#include "replica_apply_fuzz.hpp"

namespace {

using namespace db_app;

db_core::Connection& memory() {
  static db_core::Connection conn = [] {
    auto opened = db_core::Connection::open({});
    if (!opened) std::abort();
    // The tables the witness store touches, without the application's triggers.
    if (!opened->execute(
            "CREATE TABLE v (x);"
            "CREATE TABLE e2ee_records (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', payload TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE e2ee_replica_payload_hashes (record_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', "
            "payload_hash TEXT NOT NULL DEFAULT '', updated_at TEXT);"
            "CREATE TABLE e2ee_ciphertext_archive (workspace_id TEXT NOT NULL, record_id TEXT NOT NULL, payload_hash TEXT NOT NULL, "
            "payload TEXT NOT NULL, PRIMARY KEY (workspace_id, record_id, payload_hash));"
            "CREATE TABLE e2ee_local_state (record_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', "
            "revision INTEGER NOT NULL DEFAULT 0, writer_id TEXT NOT NULL DEFAULT '', payload_hash TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE e2ee_witness_pending (record_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL);"
            "CREATE TABLE e2ee_witness_records (workspace_id TEXT NOT NULL, record_id TEXT NOT NULL, "
            "revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0), writer_id TEXT NOT NULL DEFAULT '', "
            "payload_hash TEXT NOT NULL DEFAULT '', payload TEXT NOT NULL DEFAULT '', "
            "sequence INTEGER NOT NULL DEFAULT 0 CHECK (sequence >= 0), updated_at TEXT, PRIMARY KEY (workspace_id, record_id));"
            "CREATE TABLE e2ee_witness_state (workspace_id TEXT PRIMARY KEY, last_sequence INTEGER NOT NULL DEFAULT 0, "
            "updated_at TEXT);"))
      std::abort();
    return std::move(*opened);
  }();
  return conn;
}

bool has_row(db_core::Statement& stmt) {
  auto row = stmt.step();
  return row && *row;
}

std::optional<nlohmann::json> bind_and_read(const nlohmann::json& value) {
  auto& conn = memory();
  if (!conn.execute("DELETE FROM v")) std::abort();
  auto insert = conn.prepare("INSERT INTO v VALUES (?)");
  if (!insert || !replica_value_bind(*insert, 1, value)) return std::nullopt;
  if (!insert->run()) std::abort();
  auto select = conn.prepare("SELECT x FROM v");
  if (!select || !has_row(*select)) std::abort();
  auto back = replica_value_json(*select, 0);
  if (!back) std::abort();
  return *back;
}

void check_value(std::string_view input) {
  const auto value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded()) return;
  const auto once = bind_and_read(value);
  if (!once) return;
  const auto twice = bind_and_read(*once);
  if (!twice || twice->dump() != once->dump()) std::abort();
}

void check_chunk_name(std::string_view input) {
  const auto parsed = replica_chunked_field_parse("transcripts", input);
  if (parsed.form == ChunkedField::Form::index) {
    const auto again = replica_chunked_field_parse("transcripts", replica_chunk_field_name("words_json", parsed.index));
    if (again.form != ChunkedField::Form::index || again.index != parsed.index) std::abort();
  }
  if (replica_chunked_field_parse("sessions", input).form != ChunkedField::Form::plain) std::abort();
}

void check_words(std::string_view input) {
  const auto words = replica_words_array(nlohmann::json(std::string(input)));
  if (!words) return;
  const auto chunks = replica_words_chunks(*words);
  nlohmann::json joined = nlohmann::json::array();
  for (const auto& chunk : chunks) {
    if (chunk.empty() || chunk.size() > kTranscriptWordsChunkSize) std::abort();
    for (const auto& word : chunk) joined.push_back(word);
  }
  if (joined != *words || replica_chunk_field_value(chunks, false, 0) != chunks.size()) std::abort();
}

// Each event is four bytes: revision, writer, payload and sequence choices.
void check_witness(std::string_view input) {
  auto& conn = memory();
  if (!conn.execute("SAVEPOINT run")) std::abort();
  using Version = std::tuple<std::int64_t, std::string, std::string, std::int64_t>;
  std::optional<Version> stored;
  std::int64_t position = -1;
  for (std::size_t i = 0; i + 4 <= input.size(); i += 4) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(input[i + k]); };
    WitnessRecord record;
    record.workspace_id = "w";
    record.record_id = "r";
    record.revision = byte(0) % 8;
    record.writer_id = std::string(32, "0af"[byte(1) % 3]);
    record.payload = byte(2) % 5 == 0 ? std::string() : "payload" + std::to_string(byte(2) % 4);
    record.payload_hash = byte(2) % 7 == 0 ? "wrong" : e2ee::e2ee_payload_hash(record.payload);
    record.sequence = byte(3) % 16;
    const bool accepted = witness_record_upsert(conn, record).has_value();
    if (accepted && (record.payload.empty() || record.payload_hash == "wrong")) std::abort();
    auto stmt = conn.prepare("SELECT revision, writer_id, payload_hash, sequence FROM e2ee_witness_records");
    if (!stmt) std::abort();
    if (has_row(*stmt)) {
      Version now{stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2), stmt->column_int64(3)};
      if (stored && now < *stored) std::abort();
      stored = now;
    }
    const bool moved = witness_sequence_upsert(conn, "w", record.sequence).has_value();
    if (moved != (record.sequence >= position)) std::abort();
    if (moved) position = record.sequence;
  }
  if (!conn.execute("ROLLBACK TO run; RELEASE run")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
#ifdef REPLICA_FUZZ_APPLY_ONLY
  replica_fuzz::replica_apply_fuzz(data, size);
  return 0;
#else
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
#ifndef REPLICA_FUZZ_WITHOUT_APPLY
  if (data[0] == 4) {
    replica_fuzz::replica_apply_fuzz(data + 1, size - 1);
    return 0;
  }
#endif
  switch (data[0] % 4) {
    case 0: check_value(input); break;
    case 1: check_chunk_name(input); break;
    case 2: check_words(input); break;
    default: check_witness(input); break;
  }
  return 0;
#endif
}
