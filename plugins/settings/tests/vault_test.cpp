#include <settings-plugin/vault.hpp>

#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace settings_plugin;

class VaultMove : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  fs::path base = dir.path() / "base";
  fs::path old_vault = dir.path() / "old vault";

  void SetUp() override { fs::create_directories(base); }
  void set_vault_path(const json& value) {
    dir.write_file("base/global.json", json{{"vault_path", value}, {"theme", "x"}}.dump());
  }
  json global() const { return json::parse(dir.read_file("base/global.json")); }
};

TEST_F(VaultMove, CopiesTheVaultDropsVaultPathAndClearsMovedItems) {
  dir.write_file("old vault/sessions/a/note.md", "note");
  dir.write_file("old vault/humans/h.json", "{}");
  dir.write_file("old vault/settings.json", "{\"general\": {}}");
  dir.write_file("old vault/AGENTS.md", "# Corvane agents");
  dir.write_file("old vault/search_index/x", "old index");
  dir.write_file("base/search_index/y", "stale index");
  set_vault_path(old_vault.string());

  auto moved = migrate_custom_vault(base, base);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, old_vault);
  EXPECT_EQ(dir.read_file("base/sessions/a/note.md"), "note");
  EXPECT_TRUE(fs::exists(base / "humans" / "h.json"));
  EXPECT_TRUE(fs::exists(base / "settings.json"));
  EXPECT_TRUE(fs::exists(base / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(base / "search_index"));
  EXPECT_EQ(global(), json({{"theme", "x"}}));

  EXPECT_TRUE(fs::exists(old_vault / "humans"));
  EXPECT_EQ(dir.read_file("old vault/search_index/x"), "old index") << "not copied, so not removed";
  for (const char* gone : {"sessions", "settings.json", "AGENTS.md"}) EXPECT_FALSE(fs::exists(old_vault / gone)) << gone;
}

TEST_F(VaultMove, RemovesOnlyVerifiedCopiesAndLeavesWhatItDidNotCopy) {
  dir.write_file("outside/secret.txt", "private");
  dir.write_file("old vault/sessions/a/n.md", "n");
  dir.write_file("old vault/sessions/b/c/m.md", "m");
  fs::create_directories(old_vault / "sessions" / "empty");
  fs::create_symlink(dir.path() / "outside" / "secret.txt", old_vault / "sessions" / "a" / "leak.txt");
  dir.write_file("old vault/humans/h.md", "h");
  dir.write_file("old vault/store.json", "{}");
  dir.write_file("old vault/search_index/x", "index");
  dir.write_file("old vault/unrelated.txt", "stays");
  set_vault_path(old_vault.string());

  ASSERT_TRUE(migrate_custom_vault(base, base));
  EXPECT_EQ(dir.read_file("base/sessions/a/n.md"), "n");
  EXPECT_EQ(dir.read_file("base/sessions/b/c/m.md"), "m");
  EXPECT_TRUE(fs::is_directory(base / "sessions" / "empty"));
  EXPECT_EQ(dir.read_file("base/store.json"), "{}");
  // The link was not copied: it stays, with the folders that hold it.
  EXPECT_TRUE(fs::is_symlink(old_vault / "sessions" / "a" / "leak.txt"));
  EXPECT_EQ(dir.read_file("outside/secret.txt"), "private");
  for (const char* gone : {"sessions/a/n.md", "sessions/b", "sessions/empty", "store.json"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(old_vault / gone))) << gone;
  for (const char* kept : {"humans/h.md", "search_index/x", "unrelated.txt"})
    EXPECT_TRUE(fs::exists(old_vault / kept)) << kept;
}

// The old folder holds the global base: a link in its sessions names the base's settings.json, which
// the copy of the old settings.json then replaces. That copy no longer matches its source, so the
// move fails before anything of the old folder is removed, and is tried again at the next start.
TEST_F(VaultMove, ACopyThatDiffersFromItsSourceRemovesNothing) {
  dir.write_file("base/settings.json", "{\"base\": 1}");
  dir.write_file("sessions/s/n.md", "note");
  dir.write_file("settings.json", "{\"old\": 1}");
  fs::create_symlink(base / "settings.json", dir.path() / "sessions" / "s" / "linked.md");
  set_vault_path(dir.path().string());
  const auto old_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "sessions")) names.push_back(entry.path().string());
    return names;
  };
  const auto before = old_files();

  auto moved = migrate_custom_vault(base, base);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().to_string(), "the copy " + (base / "sessions" / "s" / "linked.md").string() + " differs from " +
                                           (dir.path() / "sessions" / "s" / "linked.md").string());
  EXPECT_TRUE(global().contains("vault_path"));
  EXPECT_EQ(old_files(), before);
  EXPECT_EQ(dir.read_file("settings.json"), "{\"old\": 1}");
}

TEST(VerifyCopiedVault, MarksEqualCopiesAndFailsOnTheFirstDifference) {
  test_support::TempDir dir;
  dir.write_file("old/sessions/a.md", "a");
  dir.write_file("old/sessions/b.md", std::string(200000, 'b'));
  fs::create_directories(dir.path() / "new");
  auto copied = copy_vault_contents(dir.path() / "old", dir.path() / "new");
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->files.size(), 2u);
  EXPECT_EQ(copied->folders, std::vector<fs::path>{dir.path() / "old" / "sessions"});
  ASSERT_TRUE(verify_copied_vault(*copied));
  for (const auto& file : copied->files) EXPECT_TRUE(file.verified) << file.source;

  for (auto& file : copied->files) file.verified = false;
  dir.write_file("new/sessions/b.md", std::string(199999, 'b') + "c");  // same size, last byte differs
  auto verified = verify_copied_vault(*copied);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().to_string(), "the copy " + (dir.path() / "new/sessions/b.md").string() + " differs from " +
                                              (dir.path() / "old/sessions/b.md").string());
  ASSERT_TRUE(remove_moved_vault_contents(dir.path() / "old", *copied));
  EXPECT_TRUE(fs::exists(dir.path() / "old/sessions/b.md")) << "an unverified copy keeps its source";
}

TEST_F(VaultMove, OtherAgentsFileIsCopiedButKept) {
  dir.write_file("old vault/AGENTS.md", "# My agents");
  set_vault_path(old_vault.string());
  ASSERT_TRUE(migrate_custom_vault(base, base));
  EXPECT_TRUE(fs::exists(base / "AGENTS.md"));
  EXPECT_TRUE(fs::exists(old_vault / "AGENTS.md"));
}

TEST_F(VaultMove, PathsThatNeedNoMoveStillDropVaultPath) {
  test_support::ScopedEnv env;
  env.set("HOME", dir.path().string());
  struct Case {
    std::string vault_path;
    fs::path expected;
  };
  const Case cases[] = {
      {"$DEFAULT", base},
      {"${DEFAULT}", base},
      {(dir.path() / "missing").string(), dir.path() / "missing"},
      {"~/base", dir.path() / "base"},  // the same folder under another name
  };
  for (const auto& c : cases) {
    set_vault_path(c.vault_path);
    auto moved = migrate_custom_vault(base, base);
    ASSERT_TRUE(moved) << c.vault_path;
    EXPECT_EQ(*moved, c.expected) << c.vault_path;
    EXPECT_FALSE(global().contains("vault_path")) << c.vault_path;
  }
}

// A relative path (or one whose variable is unset) would be read from the app's working folder, which
// may hold anything named like a vault's folders: nothing is copied from there, and nothing removed.
TEST_F(VaultMove, ARelativePathMovesNothingAndIsDropped) {
  dir.write_file("old vault/sessions/a/note.md", "note");
  dir.write_file("old vault/settings.json", R"({"hooks": {"version": 0}})");
  struct WorkingFolder {
    fs::path before = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(before); }
  } in_the_parent(dir.path());
  test_support::ScopedEnv env;
  env.unset("NOT_SET_IN_THIS_TEST");
  for (const char* relative : {"old vault", "./old vault", "$NOT_SET_IN_THIS_TEST/old vault"}) {
    set_vault_path(relative);
    auto moved = migrate_custom_vault(base, base);
    ASSERT_TRUE(moved) << relative;
    EXPECT_FALSE(moved->has_value()) << relative;
    EXPECT_EQ(global(), json({{"theme", "x"}})) << relative;
    EXPECT_FALSE(fs::exists(base / "sessions")) << relative;
    EXPECT_FALSE(fs::exists(base / "settings.json")) << relative;
    EXPECT_TRUE(fs::exists(old_vault / "sessions" / "a" / "note.md")) << relative;
  }
}

TEST_F(VaultMove, NonTextVaultPathOrNoDocumentDoesNothing) {
  for (const json& value : {json(42), json(nullptr)}) {
    set_vault_path(value);
    const auto before = dir.read_file("base/global.json");
    auto moved = migrate_custom_vault(base, base);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->has_value());
    EXPECT_EQ(dir.read_file("base/global.json"), before);
  }
  fs::remove(base / "global.json");
  auto moved = migrate_custom_vault(base, base);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->has_value());
}

TEST_F(VaultMove, CopyFailureKeepsVaultPathAndTheOldFolder) {
  dir.write_file("old vault/sessions/a.md", "a");
  dir.write_file("old vault/settings.json", "{}");
  fs::create_directories(base / "settings.json" / "blocker");  // a folder where the file must go
  set_vault_path(old_vault.string());
  EXPECT_FALSE(migrate_custom_vault(base, base));
  EXPECT_TRUE(global().contains("vault_path"));
  EXPECT_TRUE(fs::exists(old_vault / "sessions" / "a.md"));
}

TEST_F(VaultMove, LinksLeadingOutOfTheVaultAreNotCopied) {
  dir.write_file("outside/secret.txt", "private");
  dir.write_file("old vault/sessions/inside.md", "inside");
  fs::create_symlink(dir.path() / "outside" / "secret.txt", old_vault / "sessions" / "leak.txt");
  fs::create_symlink(old_vault / "sessions" / "inside.md", old_vault / "sessions" / "alias.md");
  set_vault_path(old_vault.string());
  ASSERT_TRUE(migrate_custom_vault(base, base));
  EXPECT_FALSE(fs::exists(base / "sessions" / "leak.txt"));
  EXPECT_EQ(dir.read_file("base/sessions/alias.md"), "inside");
}

TEST(ExpandVaultPath, VariablesAndHome) {
  test_support::ScopedEnv env;
  env.set("HOME", "/home/ana").set("VAULT_ROOT", "/srv/v").unset("NOT_SET_ANYWHERE");
  const fs::path base = "/data/brevanto";
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"$DEFAULT", "/data/brevanto"},
      {"${DEFAULT}/x", "/data/brevanto/x"},
      {"$VAULT_ROOT/notes", "/srv/v/notes"},
      {"${VAULT_ROOT}", "/srv/v"},
      {"$NOT_SET_ANYWHERE/x", "$NOT_SET_ANYWHERE/x"},
      {"~", "/home/ana"},
      {"~/Vault", "/home/ana/Vault"},
      {"~\\Vault", "/home/ana/Vault"},
      {"~ana/Vault", "~ana/Vault"},
      {"/plain/$", "/plain/$"},
      {"/abs/~", "/abs/~"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_vault_path(c.text, base), fs::path(c.expected)) << c.text;
}

}  // namespace
