// Folder paths, session ids and directories, and the guards that keep paths inside a base and in the
// vault's folders.
#include <gtest/gtest.h>

#include <filesystem>

#include <fs-sync-core/layout.hpp>
#include <test-support/temp_dir.hpp>

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(NormalizeFolderPath, Table) {
  struct Case {
    const char* input;
    const char* result;  // the normalised path, or the display text of the error
  };
  const Case cases[] = {
      {"Work\\Clients/", "Work/Clients"},
      {"Work//Clients", "Path error: folder_path_empty_segment"},
      {"./Work", "Path error: folder_path_traversal_not_allowed"},
      {"Work/.", "Path error: folder_path_traversal_not_allowed"},
      {"Work/../x", "Path error: folder_path_traversal_not_allowed"},
      {"../x", "Path error: folder_path_traversal_not_allowed"},
      {"/Work", "Path error: folder_path_absolute_not_allowed"},
      {"\\Work", "Path error: folder_path_absolute_not_allowed"},
      {"C:/Work", "Path error: folder_path_absolute_not_allowed"},
      {"/", "Path error: folder_path_absolute_not_allowed"},
      {"", ""},
      {"a///", "a"},
      {"...", "..."},
      {" Mixed Case /x ", " Mixed Case /x "},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_folder_path(c.input);
    EXPECT_EQ(normalized ? *normalized : normalized.error().to_string(), c.result) << c.input;
  }
}

TEST(Layout, PathsBuiltFromFolderAndId) {
  const fs::path base = "/vault/sessions";
  EXPECT_EQ(vault_sessions_dir("/vault"), base);
  EXPECT_EQ(*session_dir_in_folder(base, "", kId), base / kId);
  EXPECT_EQ(*session_dir_in_folder(base, "Work\\Clients", kId), base / "Work/Clients" / kId);
  EXPECT_EQ(session_dir_in_folder(base, "../x", kId).error().to_string(), "Path error: folder_path_traversal_not_allowed");
  EXPECT_EQ(*folder_materials_dir(base, "Work/"), base / "Work" / "materials");
  EXPECT_EQ(folder_materials_dir(base, "/").error().to_string(), "Path error: folder_path_absolute_not_allowed");
  EXPECT_EQ(folder_materials_dir(base, "").error().to_string(), "Path error: folder_materials_root_not_allowed");
}

TEST(ResolveSessionDir, Table) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  const std::string braced = std::string("{") + kId + "}";
  const std::string hex = "0f8fad5bd9cb469fa16570867728950e";
  const std::string other_hex = "7c9e66797425";
  fs::create_directories(sessions / "Work" / "Clients" / kId);
  fs::create_directories(sessions / kOtherId / hex);  // inside another session: never entered
  fs::create_directories(sessions / "Archive" / braced);
  struct Case {
    std::string id;
    std::string result;  // relative to the sessions base, or the display text of the error
  };
  const Case cases[] = {
      {kId, std::string("Work/Clients/") + kId},
      {braced, "Archive/" + braced},
      {hex, hex},  // the hyphenated directory of the same UUID is not this id
      {std::string("urn:uuid:") + kId, std::string("urn:uuid:") + kId},
      {"not-a-uuid", "Path error: session_id_invalid"},
      {"../" + std::string(kId), "Path error: session_id_invalid"},
  };
  for (const auto& c : cases) {
    auto dir = resolve_session_dir(sessions, c.id);
    EXPECT_EQ(dir ? dir->lexically_relative(sessions).string() : dir.error().to_string(), c.result) << c.id;
  }
  // No sessions base yet: the default path, no error.
  EXPECT_EQ(*resolve_session_dir(tmp.path() / "missing", kId), tmp.path() / "missing" / kId);
}

TEST(FindSessionDir, TheFirstInListingOrderWins) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  for (const char* folder : {"a", "b", "c", "d"}) fs::create_directories(sessions / folder / kId);
  fs::path first;
  for (const auto& entry : fs::directory_iterator(sessions)) {
    first = entry.path() / kId;
    break;
  }
  auto found = find_session_dir(sessions, kId);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, first);
}

TEST(FindSessionDir, LinksAreNeverFollowed) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  fs::create_directories(sessions / "a");
  fs::create_directories(tmp.path() / "outside" / kId);
  fs::create_symlink(sessions, sessions / "a" / "loop");
  fs::create_symlink(tmp.path() / "outside", sessions / "out");
  auto found = find_session_dir(sessions, kId);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  // A name that is not UTF-8 is skipped, and the search goes on.
  fs::create_directories(sessions / "bad\xff" / kId);
  fs::create_directories(sessions / "good" / kId);
  found = find_session_dir(sessions, kId);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, sessions / "good" / kId);
  // A file in place of the directory is no directory to search.
  tmp.write_file("file-base", "x");
  found = find_session_dir(tmp.path() / "file-base", kId);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST(ResolvePathWithinBase, Table) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "vault";
  fs::create_directories(base / "notes");
  fs::create_directories(tmp.path() / "outside");
  fs::create_symlink(tmp.path() / "outside", base / "link-out");
  fs::create_symlink(base / "notes", base / "link-in");
  fs::create_symlink(tmp.path() / "outside" / "nothing.md", base / "dangling");
  const auto canonical = fs::canonical(base);
  struct Case {
    std::string path;
    std::string result;  // relative to the canonical base, or the display text of the error
  };
  const Case cases[] = {
      {"notes/new/file.md", "notes/new/file.md"},
      {"notes\\win\\file.md", "notes/win/file.md"},
      {"./notes/../notes/a.md", "notes/a.md"},
      {"", "."},
      {"missing/a/b.md", "missing/a/b.md"},
      {"../outside.md", "Path error: path_outside_base"},
      {"notes/../../outside.md", "Path error: path_outside_base"},
      {"link-out/x.md", "Path error: path_outside_base"},
      {"link-in/x.md", "notes/x.md"},
      {(tmp.path() / "outside" / "x.md").string(), "Path error: path_outside_base"},
      {(canonical / "notes" / "abs.md").string(), "notes/abs.md"},
      {"/../x", "Path error: path_traversal_not_allowed"},
      {"dangling", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_path_within_base(base, c.path);
    EXPECT_EQ(resolved ? resolved->lexically_relative(canonical).string() : resolved.error().to_string(), c.result)
        << c.path;
  }
  EXPECT_EQ(resolve_path_within_base(tmp.path() / "no-base", "a.md").error().to_string(), "No such file or directory");
}

// The vault base is the application's data folder: its own files sit beside the vault's folders.
TEST(ResolveVaultPath, OnlyTheVaultFoldersWhateverTheBaseHoldsBesideThem) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "brevanto";
  for (const char* file : {"app.db", "app.db-wal", "app.db-shm", "settings.json", "store.json", "global.json",
                           "launch.lock", "ai.theosme.brevanto.stable.running.lock", "search_index/index.db",
                           "models/llm/m.gguf", "AGENTS.md", "events.json", "sessions/Work/n.md", "humans/h.md"})
    tmp.write_file("brevanto/" + std::string(file), "x");
  fs::create_symlink(base / "app.db", base / "humans" / "db.md");
  fs::create_symlink(base / "search_index", base / "sessions" / "index");
  fs::create_symlink(base / "models", base / "chats");  // a vault folder that is a link to the app's own
  fs::create_symlink(base / "humans", base / "sessions" / "people");
  const auto canonical = fs::canonical(base);
  const std::string refused = "Path error: path_outside_vault_folders";
  struct Case {
    std::string path;
    std::string as_file;       // relative to the canonical base, or the error's text
    std::string as_directory;
  };
  const Case cases[] = {
      {"sessions/Work/n.md", "sessions/Work/n.md", "sessions/Work/n.md"},
      {"prompts/new/p.md", "prompts/new/p.md", "prompts/new/p.md"},
      {(base / "organizations" / "o.md").string(), "organizations/o.md", "organizations/o.md"},
      {"sessions/people/x.md", "humans/x.md", "humans/x.md"},
      {"sessions", refused, "sessions"},
      {"plugins", refused, "plugins"},
      {"", refused, refused},
      {".", refused, refused},
      {"sessions/..", refused, refused},
      {"app.db", refused, refused},
      {"app.db-wal", refused, refused},
      {"settings.json", refused, refused},
      {"store.json", refused, refused},
      {"global.json", refused, refused},
      {"launch.lock", refused, refused},
      {"ai.theosme.brevanto.stable.instance.sock", refused, refused},
      {"search_index/x", refused, refused},
      {"models/x", refused, refused},
      {"AGENTS.md", refused, refused},
      {"events.json", refused, refused},
      {"new-folder/x.json", refused, refused},
      {"Sessions/x.md", refused, refused},
      {"sessions/../app.db", refused, refused},
      {(base / "app.db").string(), refused, refused},
      {"humans/db.md", refused, refused},        // a link to the database
      {"sessions/index/x", refused, refused},    // a link to the search index
      {"chats/x.json", refused, refused},        // a vault folder linked to the models
      {"../x.md", "Path error: path_outside_base", "Path error: path_outside_base"},
  };
  for (const auto& c : cases) {
    for (const auto kind : {VaultPathKind::file, VaultPathKind::directory}) {
      auto resolved = resolve_vault_path(base, c.path, kind);
      EXPECT_EQ(resolved ? resolved->lexically_relative(canonical).string() : resolved.error().to_string(),
                kind == VaultPathKind::file ? c.as_file : c.as_directory)
          << c.path << (kind == VaultPathKind::file ? " as a file" : " as a directory");
    }
  }
}

TEST(QuotedPath, EscapesQuotesBackslashesAndControlCodes) {
  EXPECT_EQ(quoted_path("/v/a \"b\"\\c\nd\te\x01"), "\"/v/a \\\"b\\\"\\\\c\\nd\\te\\u{1}\"");
  EXPECT_EQ(quoted_path("/v/é"), "\"/v/é\"");
}

}  // namespace
}  // namespace fs_sync_core
