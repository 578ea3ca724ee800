// A 2-hour meeting delivered whole (15,000 words, 20 documents, about 1.8 MB of JSON) through the
// session-ingest path: reading the parsed envelope, measuring, validating and fingerprinting it; a full
// apply into a migrated app.db (session and children inserted, committed); a repeat of an applied
// envelope (judged "already_applied", nothing written).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "db-app/runner.hpp"
#include "db-core/connect.hpp"
#include "session-ingest/apply.hpp"
#include "session-ingest/fingerprint.hpp"
#include "session-ingest/validate.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using nlohmann::json;
using session_ingest::SessionIngestEnvelope;

constexpr int kWords = 15000;
constexpr int kDocuments = 20;

json meeting_value() {
  const std::string at = "2025-03-04T09:00:00.000Z";
  json words = json::array();
  const char* phrase[] = {"so", "the", "next", "milestone", "is", "the", "ingest", "path,", "right?"};
  for (int i = 0; i < kWords; ++i) {
    words.push_back({{"id", "w-" + std::to_string(i)}, {"text", phrase[i % 9]}, {"start_ms", i * 480},
                     {"end_ms", i * 480 + 400}, {"channel", (i / 40) % 2}, {"speaker", i % 80 < 40 ? "Ann" : "Ben"}});
    if (i % 10 == 0) words.back()["metadata"] = {{"confidence", 0.5 + (i % 50) / 100.0}};
  }
  json documents = json::array();
  const std::string paragraph(500, 'x');
  for (int d = 0; d < kDocuments; ++d) {
    json content = json::array();
    for (int p = 0; p < 20; ++p) {
      content.push_back({{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", paragraph}}})}});
    }
    documents.push_back({{"id", "doc-" + std::to_string(d)}, {"kind", d == 0 ? "note" : "template_output"},
                         {"format", "prosemirror_json"}, {"body", json({{"type", "doc"}, {"content", content}}).dump()},
                         {"sort_order", d}, {"created_at", at}, {"updated_at", at}});
  }
  return {{"schema_version", 1},
          {"source_id", "meeting-bot"},
          {"revision", 1},
          {"finalized", false},
          {"workspace_id", "ws"},
          {"owner_user_id", "owner"},
          {"session",
           {{"id", "3d6f9a1e-2b4c-4e8d-9f0a-1b2c3d4e5f60"}, {"title", "Two-hour planning"}, {"status", "ended"}, {"created_at", at},
            {"updated_at", at}, {"metadata", {{"bot", "v2"}}}}},
          {"documents", documents},
          {"transcripts",
           json::array({{{"id", "tr-1"}, {"started_at_ms", 0}, {"ended_at_ms", 7'200'000}, {"words", words},
                         {"speaker_hints", json::array({{{"id", "h-1"}, {"word_id", "w-0"}, {"type", "name"},
                                                         {"value", "Ann"}}})},
                         {"created_at", at}, {"updated_at", at}}})},
          {"participants", json::array({{{"id", "p-1"}, {"human_id", "hu-1"}, {"display_name", "Ann"},
                                         {"created_at", at}, {"updated_at", at}}})}};
}

SessionIngestEnvelope meeting() {
  return *session_ingest::ingest_record_from_value<SessionIngestEnvelope>(meeting_value());
}

void BM_ReadValidateFingerprint(benchmark::State& state) {
  const json value = meeting_value();
  std::uint64_t length = 0;
  for (auto _ : state) {
    auto envelope = session_ingest::ingest_record_from_value<SessionIngestEnvelope>(value);
    // As the apply does: one canonical text for the measure and the fingerprint.
    const std::string canonical = session_ingest::envelope_canonical_text(*envelope);
    length = canonical.size();
    if (auto valid = session_ingest::validate_ingest_envelope("ws", *envelope, length); !valid) {
      state.SkipWithError(valid.error().to_string().c_str());
    }
    benchmark::DoNotOptimize(session_ingest::content_hash_of_canonical_text(canonical));
  }
  state.counters["envelope_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_ReadValidateFingerprint)->Unit(benchmark::kMillisecond);

// The parts of the above, one at a time.
void BM_Read(benchmark::State& state) {
  const json value = meeting_value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(session_ingest::ingest_record_from_value<SessionIngestEnvelope>(value));
  }
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const SessionIngestEnvelope envelope = meeting();
  for (auto _ : state) benchmark::DoNotOptimize(session_ingest::validate_ingest_envelope("ws", envelope, 1));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_CanonicalText(benchmark::State& state) {
  const SessionIngestEnvelope envelope = meeting();
  for (auto _ : state) benchmark::DoNotOptimize(session_ingest::envelope_canonical_text(envelope));
}
BENCHMARK(BM_CanonicalText)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
  const std::string canonical = session_ingest::envelope_canonical_text(meeting());
  for (auto _ : state) benchmark::DoNotOptimize(session_ingest::content_hash_of_canonical_text(canonical));
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);

// A migrated app.db behind the pool, and a plain connection for clearing it.
struct Database {
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<db_core::Connection> plain;
  std::optional<db_core::Db> db;

  Database() {
    plain.emplace(*db_core::Connection::open({.path = dir.path() / "app.db"}));
    (void)db_app::run_app_migrations(*plain, false, nullptr);
    db.emplace(*runtime.block_on(db_core::db_core_connect({.max_connections = 4, .path = dir.path() / "app.db"})));
  }
  ~Database() { runtime.block_on(db->close()); }

  bool apply(const SessionIngestEnvelope& envelope, session_ingest::SessionIngestApplyResult expected) {
    auto outcome = runtime.block_on(session_ingest::apply_ingest_envelope(*db, "ws", envelope));
    return outcome && *outcome == expected;
  }
  void clear() {
    (void)plain->execute("DELETE FROM session_documents; DELETE FROM transcripts; DELETE FROM session_participants; "
                         "DELETE FROM humans; DELETE FROM sessions; DELETE FROM e2ee_dirty_rows; "
                         "DELETE FROM search_index_dirty");
  }
};

void BM_FullApply(benchmark::State& state) {
  Database database;
  const SessionIngestEnvelope envelope = meeting();
  for (auto _ : state) {
    state.PauseTiming();
    database.clear();
    state.ResumeTiming();
    if (!database.apply(envelope, session_ingest::SessionIngestApplyResult::applied)) state.SkipWithError("not applied");
  }
}
BENCHMARK(BM_FullApply)->Unit(benchmark::kMillisecond);

void BM_RepeatAlreadyApplied(benchmark::State& state) {
  Database database;
  const SessionIngestEnvelope envelope = meeting();
  if (!database.apply(envelope, session_ingest::SessionIngestApplyResult::applied)) state.SkipWithError("not applied");
  for (auto _ : state) {
    if (!database.apply(envelope, session_ingest::SessionIngestApplyResult::already_applied)) {
      state.SkipWithError("not a repeat");
    }
  }
}
BENCHMARK(BM_RepeatAlreadyApplied)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
