// The vault library on realistic folders.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <frontmatter/document.hpp>
#include <fs-sync-core/batches.hpp>
#include <fs-sync-core/layout.hpp>
#include <fs-sync-core/scan.hpp>
#include <fs-sync-core/session_folder.hpp>
#include <test-support/temp_dir.hpp>
#include <tiptap/markdown_to_doc.hpp>

namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A two-hour meeting: about 2 MB of transcript.json and 20 notes of 10 KB; with a metadata object
// on every word or without.
void write_meeting(const test_support::TempDir& tmp, bool metadata) {
  std::string transcript = R"({"transcripts":[{"id":"t1","user_id":"u","created_at":"2025-01-31T09:00:00Z","session_id":")";
  transcript += kId;
  transcript += R"(","started_at":0,"ended_at":7200000,"memo_md":"","words":[)";
  for (int i = 0; transcript.size() < 2'000'000; ++i) {
    if (i) transcript += ',';
    transcript += R"({"id":"w)" + std::to_string(i) + R"(","text":"meeting","start_ms":)" + std::to_string(i * 300) +
                  R"(,"end_ms":)" + std::to_string(i * 300 + 250) + R"(,"channel":0,"speaker":"A")" +
                  (metadata ? R"(,"metadata":{"confidence":0.98}})" : R"(,"confidence":0.98})");
  }
  transcript += R"(],"speaker_hints":[]}]})";
  tmp.write_file(std::string(kId) + "/transcript.json", transcript);
  tmp.write_file(std::string(kId) + "/_meta.json", std::string(R"({"id":")") + kId + R"(","userId":"u","title":"Planning"})");
  std::string body;
  while (body.size() < 10'000) body += "- a point made in the meeting, with **bold** and a [link](https://example.com)\n";
  for (int n = 0; n < 20; ++n) {
    tmp.write_file(std::string(kId) + "/note-" + std::to_string(n) + ".md",
                   "---\nid: n" + std::to_string(n) + "\nsession_id: " + kId + "\nposition: " + std::to_string(n) +
                       "\ntitle: Note " + std::to_string(n) + "\n---\n\n" + body);
  }
}

void BM_ReadSessionFolder(benchmark::State& state) {
  test_support::TempDir tmp;
  write_meeting(tmp, state.range(0) != 0);
  for (auto _ : state) {
    auto content = fs_sync_core::read_session_folder(kId, tmp.path() / kId);
    benchmark::DoNotOptimize(content);
  }
}
// load_session_content's work: the session's folder found below the sessions base, then read.
void BM_LoadSessionContent(benchmark::State& state) {
  test_support::TempDir tmp;
  write_meeting(tmp, false);
  for (int f = 0; f < 50; ++f) tmp.write_file("Folder " + std::to_string(f) + "/x/_meta.json", "{}");
  for (auto _ : state) {
    auto dir = fs_sync_core::resolve_session_dir(tmp.path(), kId);
    auto content = fs_sync_core::read_session_folder(kId, *dir);
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(BM_LoadSessionContent)->Unit(benchmark::kMillisecond);

// The parts on their own: the transcript file, and one note's body to an editor document.
void BM_ParseTranscript(benchmark::State& state) {
  test_support::TempDir tmp;
  write_meeting(tmp, false);
  const auto text = tmp.read_file(std::string(kId) + "/transcript.json");
  for (auto _ : state) benchmark::DoNotOptimize(fs_format::parse_transcript_json(text));
}
BENCHMARK(BM_ParseTranscript)->Unit(benchmark::kMillisecond);

void BM_NoteToEditorDoc(benchmark::State& state) {
  test_support::TempDir tmp;
  write_meeting(tmp, false);
  const auto text = tmp.read_file(std::string(kId) + "/note-0.md");
  for (auto _ : state) {
    auto doc = frontmatter::parse_frontmatter_document(text);
    benchmark::DoNotOptimize(tiptap::markdown_to_editor_doc(doc->content));
  }
}
BENCHMARK(BM_NoteToEditorDoc)->Unit(benchmark::kMicrosecond);

// The document commands' scan: 10,000 notes of 2 KB in 100 folders, read on the shared pool.
void BM_ScanVault(benchmark::State& state) {
  test_support::TempDir tmp;
  std::string note = "---\nid: n\nsession_id: s\n---\n";
  while (note.size() < 2048) note += "Some words of a note that the front end indexes.\n";
  for (int f = 0; f < 100; ++f)
    for (int n = 0; n < 100; ++n)
      tmp.write_file("sessions/folder-" + std::to_string(f) + "/note-" + std::to_string(n) + ".md", note);
  for (auto _ : state) {
    auto result = fs_sync_core::scan_vault_directory(tmp.path(), "sessions", {"*.md"}, true, std::nullopt);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ScanVault)->Unit(benchmark::kMillisecond);

// The document batch of the front end: 10,000 small notes in 100 folders, every path resolved inside
// the vault, then written through temporary files on the shared pool (rewritten after the first run).
void BM_WriteDocumentBatch(benchmark::State& state) {
  test_support::TempDir tmp;
  const auto base = std::filesystem::canonical(tmp.path());
  std::vector<frontmatter::ParsedDocument> documents;
  std::vector<std::string> paths;
  for (int f = 0; f < 100; ++f)
    for (int n = 0; n < 100; ++n) {
      documents.push_back({{{"id", "n" + std::to_string(n)}, {"session_id", kId}, {"position", n}},
                           "A short note of the meeting.\n"});
      paths.push_back("sessions/folder-" + std::to_string(f) + "/note-" + std::to_string(n) + ".md");
    }
  for (auto _ : state) {
    auto targets = fs_sync_core::resolve_batch_targets(base, paths, "document");
    fs_sync_core::VaultBatch batch{base, std::move(*targets),
                                   [&](std::size_t i) -> std::expected<std::string, std::string> {
                                     auto text = frontmatter::render_parsed_document(documents[i]);
                                     if (!text) return std::unexpected(text.error().to_string());
                                     return std::move(*text);
                                   },
                                   "failed to render document for ", [](const std::vector<std::string>&) { return true; }};
    if (!fs_sync_core::write_vault_batch(batch)) state.SkipWithError("the batch failed");
  }
}
BENCHMARK(BM_WriteDocumentBatch)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_ReadSessionFolder)->ArgName("word_metadata")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
