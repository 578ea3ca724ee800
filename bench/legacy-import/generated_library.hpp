#pragma once
// The generated earlier library of the legacy import benchmarks: 1,000 sessions (metadata with
// participants and tags, a transcript of 200 words, a summary, a memo and an attachment each; people,
// tasks and settings beside them), about 5,000 files.
#include <filesystem>
#include <fstream>
#include <string>

namespace legacy_import_bench {

constexpr int kSessions = 1000;
constexpr int kWords = 200;

inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void generate_library(const std::filesystem::path& root) {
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

}  // namespace legacy_import_bench
