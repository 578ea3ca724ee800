// The import of a generated earlier library of 1,000 sessions (metadata with participants and tags, a
// transcript of 200 words, a summary, a memo and an attachment each; people, tasks and settings beside
// them) into a migrated app.db: the first run, and a second run over the unchanged library, which only
// records the files it imported before (the session documents are read again, as they always are).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db-app/legacy_import.hpp"
#include "db-app/runner.hpp"
#include "legacy-vault/reader.hpp"
#include "legacy-vault/walk.hpp"
#include "test-support/temp_dir.hpp"

namespace {

constexpr int kSessions = 1000;
constexpr int kWords = 200;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void generate_library(const std::filesystem::path& root) {
  std::string tasks = "{";
  for (int s = 0; s < kSessions; ++s) {
    const std::string id = "session-" + std::to_string(s);
    const auto folder = root / "sessions" / ("Team " + std::to_string(s % 10)) / id;
    write(folder / "_meta.json", R"({"id": ")" + id + R"(", "title": "Meeting )" + std::to_string(s) +
                                     R"(", "user_id": "u1", "created_at": "2024-05-01T10:00:00Z",
      "event": {"tracking_id": "ev-)" + id + R"(", "started_at": "2024-05-01T10:00:00Z"},
      "participants": [{"human_id": "person-1"}, {"human_id": "person-2"}], "tags": ["weekly", "team"]})");
    std::string words;
    for (int w = 0; w < kWords; ++w) {
      if (w) words += ",";
      words += R"({"text": "word)" + std::to_string(w) + R"(", "start_ms": )" + std::to_string(w * 300) +
               R"(, "end_ms": )" + std::to_string(w * 300 + 250) + R"(, "channel": 0})";
    }
    write(folder / "transcript.json",
          R"({"transcripts": [{"user_id": "u1", "started_at": 0, "ended_at": 60000, "words": [)" + words + "]}]}");
    write(folder / "_summary.md", "---\ntitle: Summary " + std::to_string(s) + "\n---\n\n# Decisions\n\n- One\n- Two\n");
    write(folder / "_memo.md", "My own notes for meeting " + std::to_string(s) + ".\n");
    write(folder / "attachments" / "slide.png", std::string(4096, static_cast<char>(s % 251)));
    if (s) tasks += ",";
    tasks += R"("task-)" + std::to_string(s) + R"(": {"text": "Follow up", "source_type": "session", "source_id": ")" +
             id + R"("})";
  }
  write(root / "tasks.json", tasks + "}");
  write(root / "humans/person-1.md", "---\nname: Ann\nemails: [ann@example.com]\n---\nMet at the fair.\n");
  write(root / "humans/person-2.md", "---\nname: Bo\n---\n");
  write(root / "settings.json", R"({"theme": "dark"})");
}

struct Fixture {
  test_support::TempDir dir;
  std::filesystem::path root = dir.path() / "library";
  db_core::Connection conn = std::move(*db_core::Connection::open({.path = dir.path() / "app.db"}));
  Fixture() {
    generate_library(root);
    (void)db_app::run_app_migrations(conn, false, nullptr);
  }
};

void BM_FirstImport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    state.ResumeTiming();
    auto run = db_app::legacy_import_run(fixture->conn, fixture->root, false);
    if (!run) state.SkipWithError(run.error().message.c_str());
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstImport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnchangedReimport(benchmark::State& state) {
  Fixture fixture;
  (void)db_app::legacy_import_run(fixture.conn, fixture.root, false);
  for (auto _ : state) {
    auto run = db_app::legacy_import_run(fixture.conn, fixture.root, false);
    if (!run) state.SkipWithError(run.error().message.c_str());
  }
}
BENCHMARK(BM_UnchangedReimport)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor under any run: the walk, and every file read and hashed once.
void BM_WalkReadAndHash(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto library = legacy_vault::list_legacy_sources(fixture.root);
    for (const auto& source : library->sources) {
      auto bytes = legacy_vault::read_legacy_source_file(source.path);
      benchmark::DoNotOptimize(legacy_vault::legacy_source_sha256(*bytes));
    }
  }
}
BENCHMARK(BM_WalkReadAndHash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
