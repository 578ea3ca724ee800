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
  for (const char* gone : {"sessions", "settings.json", "AGENTS.md", "search_index"})
    EXPECT_FALSE(fs::exists(old_vault / gone)) << gone;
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
