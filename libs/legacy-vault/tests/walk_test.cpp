// The walk over small library trees: what is a source, in which order, the ".md" notes beside their
// summaries, and links that loop or lead out of the library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <test-support/temp_dir.hpp>

#include "legacy-vault/walk.hpp"

namespace legacy_vault {
namespace {

std::vector<std::pair<std::string, LegacySourceKind>> listed(const LegacyLibrary& library) {
  std::vector<std::pair<std::string, LegacySourceKind>> out;
  for (const auto& source : library.sources) out.emplace_back(source.source_path, source.kind);
  return out;
}

TEST(LegacyWalk, ClassifiesAndOrdersBySessionFolder) {
  test_support::TempDir dir;
  for (const char* file : {"sessions/s1/_meta.json", "sessions/s1/transcript.json", "sessions/s1/_summary.md",
                           "sessions/s1/attachments/a.png", "sessions/s1/notes/x.md", "sessions/s1/readme.txt",
                           "humans/Ann.md", "humans/notes.MD", "tasks.json", "Calendars.json",
                           "chats/messages.json", "chats/a/b/messages.json", "chats/a/messages.json.bak",
                           "sessions/s1/attachments/_meta.json", "other/calendars.json", "settings.json"}) {
    dir.write_file(file, "{}");
  }
  auto library = list_legacy_sources(dir.path());
  ASSERT_TRUE(library) << library.error();
  using K = LegacySourceKind;
  const std::vector<std::pair<std::string, K>> expected{
      {"chats/a/b/messages.json", K::chat},
      {"chats/messages.json", K::chat},
      {"humans/Ann.md", K::human},
      {"sessions/s1/_meta.json", K::session_meta},
      {"sessions/s1/_summary.md", K::session_document},
      {"sessions/s1/attachments/_meta.json", K::attachment},
      {"sessions/s1/attachments/a.png", K::attachment},
      {"sessions/s1/transcript.json", K::transcript},
      {"sessions/s1/notes/x.md", K::session_document},
      {"settings.json", K::settings},
      {"tasks.json", K::tasks},
  };
  EXPECT_EQ(listed(*library), expected);
  EXPECT_EQ(classify_legacy_source_path("sessions/attachments"), K::attachment);
}

TEST(LegacyWalk, MissingRootIsEmptyAFileRootFails) {
  test_support::TempDir dir;
  auto missing = list_legacy_sources(dir.path() / "nothing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->sources.empty());
  auto file = list_legacy_sources(dir.write_file("plain", "x"));
  EXPECT_EQ(file.error(), "Not a directory");
}

TEST(LegacyWalk, NotesBesideTheirSummaries) {
  test_support::TempDir dir;
  const char* summary = "---\nid: d1\ntitle: Weekly\n---\nThe summary";
  struct Case {
    const char* note;
    bool paired;
    bool superseded;
  };
  const Case cases[] = {
      {"---\nid: d1\ntitle: '  '\n---\n", true, true},
      {"---\nid: d1\n---\nOther words", true, false},
      {"---\nid: d1\ntitle: 'Weekly '\n---\nThe summary", true, false},
      {"no front matter, so another id", false, false},
  };
  for (const auto& c : cases) {
    dir.write_file("sessions/s1/_summary.md", summary);
    dir.write_file("sessions/s1/.md", c.note);
    auto library = list_legacy_sources(dir.path());
    ASSERT_TRUE(library);
    ASSERT_EQ(library->baselines.size(), c.paired ? 1u : 0u) << c.note;
    const bool listed_note = library->sources.size() == 2;
    EXPECT_EQ(listed_note, !c.superseded) << c.note;
    if (c.paired) {
      EXPECT_EQ(library->baselines[0].earlier_source_path, "sessions/s1/.md");
      EXPECT_EQ(library->baselines[0].source_path, "sessions/s1/_summary.md");
      EXPECT_EQ(library->baselines[0].superseded, c.superseded);
    }
    if (listed_note) {
      EXPECT_EQ(library->sources.back().source_path, "sessions/s1/.md");  // last of its folder
    }
  }
  dir.write_file("sessions/s1/_summary.md", "\xff");
  EXPECT_TRUE(list_legacy_sources(dir.path())->baselines.empty());
}

TEST(LegacyWalk, LinksLoopOnceAndNeverLeaveTheRoot) {
  test_support::TempDir outside;
  outside.write_file("secret/tasks.json", "{}");
  outside.write_file("secret.md", "x");
  test_support::TempDir dir;
  dir.write_file("sessions/s1/_meta.json", "{}");
  std::filesystem::create_directory_symlink(dir.path() / "sessions", dir.path() / "sessions/s1/loop");
  std::filesystem::create_directory_symlink(outside.path() / "secret", dir.path() / "sessions/out");
  std::filesystem::create_symlink(outside.path() / "secret.md", dir.path() / "humans.md");
  std::filesystem::create_directories(dir.path() / "humans");
  std::filesystem::create_symlink(outside.path() / "secret.md", dir.path() / "humans/Eve.md");
  auto library = list_legacy_sources(dir.path());
  ASSERT_TRUE(library);
  ASSERT_EQ(library->sources.size(), 1u);
  EXPECT_EQ(library->sources[0].source_path, "sessions/s1/_meta.json");
}

}  // namespace
}  // namespace legacy_vault
