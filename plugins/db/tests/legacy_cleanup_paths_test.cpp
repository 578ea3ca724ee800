// The checks of a recorded legacy source path, and the digest text they are compared with.
#include "db-plugin/legacy_cleanup_paths.hpp"

#include <gtest/gtest.h>

#include <legacy-vault/reader.hpp>

namespace db_plugin {
namespace {

namespace fs = std::filesystem;

TEST(LegacyCleanupPaths, OnlyNotesAndMetadataFilesAreCandidates) {
  const std::pair<std::string_view, bool> cases[] = {
      {"notes/2024/meeting.md", true}, {"people.json", true},       {"a\\b\\c.md", true},
      {"notes/meeting.md/", true},     {"meeting.MD", false},       {"people.Json", false},
      {"archive.md.bak", false},       {".md", false},              {"notes/.json", false},
      {"README", false},               {"notes/..", false},         {"notes/x.", false},
      {"", false},                     {"notes.md/readme", false},  {"a.\xff", false},
  };
  for (const auto& [path, candidate] : cases) EXPECT_EQ(has_legacy_data_extension(path), candidate) << path;
}

TEST(LegacyCleanupPaths, PlainNamesJoinBelowTheRootAndAnythingElseIsRefused) {
  const fs::path root = "/library";
  const std::pair<std::string_view, std::optional<fs::path>> cases[] = {
      {"notes/meeting.md", root / "notes" / "meeting.md"},
      {"notes/./meeting.md", root / "notes" / "meeting.md"},
      {"notes//meeting.md", root / "notes" / "meeting.md"},
      {"notes\\2024\\meeting.md", root / "notes" / "2024" / "meeting.md"},
      {"notes/meeting.md/", root / "notes" / "meeting.md"},
      {"a..b/c.md", root / "a..b" / "c.md"},
      {"", std::nullopt},
      {"./notes/meeting.md", std::nullopt},
      {".", std::nullopt},
      {"../meeting.md", std::nullopt},
      {"notes/../../meeting.md", std::nullopt},
      {"notes/..", std::nullopt},
      {"/etc/meeting.md", std::nullopt},
      {"\\meeting.md", std::nullopt},
      {"\\\\server\\share\\meeting.md", std::nullopt},
      {"C:meeting.md", std::nullopt},
      {"c:\\notes\\meeting.md", std::nullopt},
      {std::string_view("a\0b.md", 6), std::nullopt},
  };
  for (const auto& [recorded, joined] : cases) {
    auto result = join_legacy_source_path(root, recorded);
    if (joined) {
      ASSERT_TRUE(result.has_value()) << recorded;
      EXPECT_EQ(*result, *joined) << recorded;
    } else {
      ASSERT_FALSE(result.has_value()) << recorded;
      EXPECT_EQ(result.error(), "unsafe legacy source path");
    }
  }
}

TEST(LegacyCleanupPaths, TheDigestTextIsLowerCaseHex) {
  EXPECT_EQ(legacy_vault::legacy_source_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(legacy_vault::legacy_source_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace db_plugin
