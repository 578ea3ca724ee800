// Session operations on a migrated app.db: a received deletion confirmed against a context of 500
// observed contents for a session with 1,000 rows in each child table (the child rows are tombstoned,
// with the schema's triggers, and the transaction rolled back outside the timing), and the lookup of
// one session next to a bare prepared read of the same row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "db-app/runner.hpp"
#include "db-app/session_deletion.hpp"
#include "db-app/session_ops.hpp"
#include "db-core/rows.hpp"
#include "test-support/temp_dir.hpp"

namespace {

constexpr int kChildRows = 1000;
constexpr int kObservedDocuments = 499;  // with the title: 500 observed contents
constexpr const char* kDeletedAt = "2026-03-01T10:00:00.000Z";

db_core::Connection migrated(const std::filesystem::path& path) {
  auto conn = std::move(*db_core::Connection::open({.path = path}));
  (void)db_app::run_app_migrations(conn, false, nullptr);
  return conn;
}

void fill_session(db_core::Connection& conn) {
  (void)conn.execute("BEGIN");
  (void)conn.execute("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', 'w1', 'Quarterly planning')");
  auto document = conn.prepare(
      "INSERT INTO session_documents (id, workspace_id, session_id, body_format, body) VALUES (?1, 'w1', 's1', "
      "'markdown', ?2)");
  auto others = [&](const std::string& table) {
    return conn.prepare("INSERT INTO " + table + " (id, workspace_id, session_id) VALUES (?1, 'w1', 's1')");
  };
  auto transcript = others("transcripts");
  auto attachment = others("session_attachments");
  auto participant = others("session_participants");
  auto tag = others("session_tags");
  auto action = others("action_items");
  for (int i = 0; i < kChildRows; ++i) {
    const std::string n = std::to_string(i);
    document->reset();
    (void)document->bind_text(1, "d" + n);
    (void)document->bind_text(2, i < kObservedDocuments ? "Notes " + n : "");
    (void)document->run();
    for (auto* statement : {&*transcript, &*attachment, &*participant, &*tag, &*action}) {
      statement->reset();
      (void)statement->bind_text(1, "r" + n);
      (void)statement->run();
    }
  }
  // The deletion as the replica apply writes it, with what this device holds as the observations.
  (void)conn.execute(std::string("INSERT INTO e2ee_apply_guard VALUES ('w1', 'sessions', 's1');"
                                 "UPDATE sessions SET deleted_at = '") + kDeletedAt +
                     "', deletion_context = json_object('version', 1, 'deletedAt', '" + kDeletedAt +
                     "', 'observed', (SELECT json_group_object(content_id, '' || content_version) "
                     "FROM session_content_observations WHERE session_id = 's1')) WHERE id = 's1';"
                     "DELETE FROM e2ee_apply_guard; COMMIT");
}

void BM_DeleteSessionWithContext(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = migrated(dir.path() / "app.db");
  fill_session(conn);
  for (auto _ : state) {
    state.PauseTiming();
    (void)conn.begin("BEGIN IMMEDIATE");
    state.ResumeTiming();
    auto done = db_app::delete_session_with_context(conn, "w1", "sessions", "s1");
    benchmark::DoNotOptimize(done);
    state.PauseTiming();
    (void)conn.rollback();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteSessionWithContext)->Unit(benchmark::kMillisecond);

struct LookupFixture {
  test_support::TempDir dir;
  db_core::Connection conn = migrated(dir.path() / "app.db");
  LookupFixture() {
    (void)conn.execute(
        "INSERT INTO sessions (id, workspace_id, owner_user_id, title, started_at, timezone, language, series_id, "
        "source_apps_json, metadata_json) VALUES ('s1', 'w1', 'u1', 'Weekly sync', '2026-01-01T10:00:00.000Z', "
        "'Europe/Berlin', 'de', 'series-1', '[\"zoom\"]', '{\"k\":1}')");
  }
};

void BM_LoadSessionRow(benchmark::State& state) {
  LookupFixture f;
  for (auto _ : state) {
    auto row = db_app::load_session_row(f.conn, "s1");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_LoadSessionRow);

// The same statement prepared, bound and stepped, with the 22 columns read by position.
void BM_BarePreparedSessionRead(benchmark::State& state) {
  LookupFixture f;
  const std::string sql = std::string("SELECT ") + std::string(db_app::kSessionRowColumns) +
                          " FROM sessions WHERE id = ? AND deleted_at IS NULL LIMIT 1";
  for (auto _ : state) {
    auto statement = f.conn.prepare(sql);
    (void)statement->bind_text(1, "s1");
    (void)statement->step();
    db_app::SessionRow row;
    std::string* texts[] = {&row.id,          &row.workspace_id,      &row.owner_user_id,     &row.title,
                            &row.kind,        &row.status,            &row.created_at,        &row.updated_at,
                            &row.started_at,  &row.ended_at,          &row.timezone,          &row.language,
                            &row.event_id,    &row.external_event_id, &row.external_provider, &row.series_id,
                            &row.source_apps_json, &row.event_json,   &row.folder_path,       &row.slug,
                            &row.metadata_json};
    for (int c = 0; c < 21; ++c) *texts[c] = statement->column_text(c);
    row.locked = statement->column_int64(21);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_BarePreparedSessionRead);

}  // namespace

BENCHMARK_MAIN();
