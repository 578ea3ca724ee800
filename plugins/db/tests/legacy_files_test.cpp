#include "db-plugin/legacy_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <json/write.hpp>

#include "db-plugin/rezavoviv_records.hpp"
#include "test-support/temp_dir.hpp"

namespace db_plugin {
namespace {

namespace fs = std::filesystem;

TEST(LegacyImportRoots, ACustomVaultComesBeforeTheBase) {
  test_support::TempDir dir;
  const fs::path base = dir.path() / "settings" / "brevanto";  // does not exist yet
  const struct {
    std::optional<std::string> global;  // none: no global.json
    std::vector<fs::path> roots;
  } cases[] = {
      {std::nullopt, {base}},
      {R"({"vault_path": "D:\\Notes"})", {"D:\\Notes", base}},
      {R"({"vault_path": "~/notes"})", {base / "notes", base}},
      {R"({"vault_path": "~"})", {base}},
      {R"({"vault_path": ")" + base.string() + R"("})", {base}},
      {R"({"vault_path": ")" + base.string() + R"(/."})", {base}},
      {R"({"vault_path": ")" + (dir.path() / "vault").string() + R"("})", {dir.path() / "vault", base}},
      {R"({"vault_path": 42})", {base}},
      {R"({"theme": "dark"})", {base}},
      {"not json", {base}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global.value_or("<none>"));
    fs::remove_all(dir.path() / "settings");
    if (c.global) {
      fs::create_directories(base);
      std::ofstream(base / "global.json") << *c.global;
    }
    auto roots = legacy_import_roots(std::optional<fs::path>(base));
    ASSERT_TRUE(roots.has_value()) << roots.error().to_string();
    EXPECT_EQ(*roots, c.roots);
    EXPECT_TRUE(fs::is_directory(base));
  }
}

TEST(LegacyImportRoots, FailsWithoutABaseOrWhenItCannotBeCreated) {
  auto none = legacy_import_roots(std::optional<fs::path>{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(), "settings base unavailable");

  test_support::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto blocked = legacy_import_roots(std::optional<fs::path>(dir.path() / "file" / "base"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().code) << blocked.error().to_string();
}

TEST(BlockedCleanupOutcome, RefusesWithTheReasonAndKeepsTheRunValue) {
  auto outcome = blocked_cleanup_outcome(std::string("Legacy migration source is not an absolute path"),
                                         std::string("notes"), std::string("run-7"), true);
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_EQ(outcome.run_id, "run-7");
  EXPECT_EQ(json::to_text(outcome.status),
            R"({"migrationReady":true,"migrationVerified":false,"available":false,"alreadyCleaned":false,)"
            R"("fileCount":0,"totalBytes":0,"sourceRoot":"notes",)"
            R"("blockingReason":"Legacy migration source is not an absolute path"})");
  EXPECT_EQ(json::to_text(LegacyCleanupStatus{}),
            R"({"migrationReady":false,"migrationVerified":false,"available":false,"alreadyCleaned":false,)"
            R"("fileCount":0,"totalBytes":0,"sourceRoot":"","blockingReason":null})");
}

TEST(RecoveryPhaseName, NamesEveryPhase) {
  using Phase = db_app::RezavovivRecoveryPhase;
  const std::pair<Phase, std::string> names[] = {
      {Phase::need_first_logout, "need_first_logout"},       {Phase::need_barrier_insert, "need_barrier_insert"},
      {Phase::need_barrier_confirm, "need_barrier_confirm"}, {Phase::need_clean_receive, "need_clean_receive"},
      {Phase::need_witness_repair, "need_witness_repair"},   {Phase::need_barrier_cleanup, "need_barrier_cleanup"},
      {Phase::need_transport_resume, "need_transport_resume"},
  };
  for (const auto& [phase, name] : names) EXPECT_EQ(recovery_phase_name(phase), name);
  EXPECT_EQ(static_cast<int>(Phase::need_clean_receive), 3);
}

}  // namespace
}  // namespace db_plugin
