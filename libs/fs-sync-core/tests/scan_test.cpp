// The directory scan: what it takes, what it lists, and what it never walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <fs-sync-core/scan.hpp>
#include <test-support/temp_dir.hpp>

#include "read_pool.hpp"

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> names = {"sessions/a.md", "sessions/.md", "sessions/x.MD", "sessions/Work/b.md",
                                            "sessions/Work/deep/c.md", session_ + "/note.md",
                                            session_ + "/attachments/x.md"};
    for (const auto& name : names) tmp_.write_file(fs::path("vault") / name, name);
    tmp_.write_file("outside/secret.md", "secret");
    tmp_.write_file("vault/sessions/latin1.md", "caf\xe9");
    fs::create_symlink(tmp_.path() / "outside", vault_ / "sessions" / "out");           // a link out
    fs::create_symlink(vault_ / "sessions", vault_ / "sessions" / "Work" / "cycle");    // a cycle
    fs::create_symlink(tmp_.path() / "outside" / "secret.md", vault_ / "sessions" / "leak.md");
    fs::create_symlink(vault_ / "sessions" / "a.md", vault_ / "sessions" / "alias.md");
  }

  std::vector<std::string> files(const ScanResult& result) const {
    std::vector<std::string> out;
    for (const auto& [path, text] : result.files) {
      EXPECT_EQ(text, path == "sessions/alias.md" ? "sessions/a.md" : path);
      out.push_back(path);
    }
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  test_support::TempDir tmp_;
  fs::path vault_ = tmp_.path() / "vault";
  const std::string session_ = std::string("sessions/") + kId;
};

TEST_F(Scan, OneLevelTakesSessionFilesAndListsPlainFolders) {
  auto result = scan_vault_directory(vault_, "sessions", {"*.md"}, false, std::nullopt);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(files(*result), (std::vector<std::string>{"sessions/.md", session_ + "/note.md", "sessions/a.md",
                                                       "sessions/alias.md"}));
  EXPECT_EQ(sorted(result->dirs), (std::vector<std::string>{session_ + "/attachments", "sessions/Work", "sessions/out"}));
}

TEST_F(Scan, RecursiveWalksPlainFoldersButNoLinks) {
  auto result = scan_vault_directory(vault_, (vault_ / "sessions").string(), {"[!a]*.md", "a.md"}, true, std::nullopt);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(files(*result), (std::vector<std::string>{session_ + "/note.md", "sessions/Work/b.md",
                                                       "sessions/Work/deep/c.md", "sessions/a.md"}));
  EXPECT_EQ(sorted(result->dirs), (std::vector<std::string>{session_ + "/attachments", "sessions/Work",
                                                            "sessions/Work/cycle", "sessions/Work/deep", "sessions/out"}));
}

TEST_F(Scan, PatternsFiltersAndPaths) {
  auto invalid = scan_vault_directory(vault_, "sessions", {"[a", "a**.md", "**x"}, true, std::nullopt);
  ASSERT_TRUE(invalid);
  EXPECT_TRUE(invalid->files.empty());
  EXPECT_FALSE(invalid->dirs.empty());

  auto filtered = scan_vault_directory(vault_, "sessions", {"*.md"}, true, std::string("sessions/Work"));
  ASSERT_TRUE(filtered);
  EXPECT_EQ(files(*filtered), (std::vector<std::string>{"sessions/Work/b.md", "sessions/Work/deep/c.md"}));
  EXPECT_EQ(filtered->dirs.size(), invalid->dirs.size());  // dirs are not filtered
  auto unfiltered = scan_vault_directory(vault_, "sessions", {"*.md"}, true, std::string());
  ASSERT_TRUE(unfiltered);
  EXPECT_EQ(unfiltered->files.size(), 6u);

  EXPECT_EQ(scan_vault_directory(vault_, "../outside", {"*"}, true, std::nullopt).error().to_string(),
            "Path error: path_outside_base");
  auto missing = scan_vault_directory(vault_, "sessions/nothing/here", {"*"}, true, std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, ScanResult{});
  auto file = scan_vault_directory(vault_, "sessions/a.md", {"*"}, true, std::nullopt);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, ScanResult{});
}

TEST_F(Scan, NeverReadsTheApplicationsFilesBesideTheVaultFolders) {
  tmp_.write_file("vault/settings.json", "{\"secret\": 1}");
  tmp_.write_file("vault/search_index/i.md", "index");
  fs::create_symlink(vault_ / "settings.json", vault_ / "sessions" / "settings.md");
  for (const char* dir : {"", ".", "search_index", "sessions/.."})
    EXPECT_EQ(scan_vault_directory(vault_, dir, {"*"}, true, std::nullopt).error().to_string(),
              "Path error: path_outside_vault_folders")
        << dir;
  auto result = scan_vault_directory(vault_, "sessions", {"*.md"}, false, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->files.contains("sessions/settings.md")) << "a link to the settings is not read";
}

TEST(FilePattern, Validity) {
  for (const char* valid : {"*.md", "?", "[abc].md", "[!a]*", "[]]x", "**", "a/**/b", "\\[x", "**/*.md"})
    EXPECT_TRUE(is_valid_file_pattern(valid)) << valid;
  for (const char* invalid : {"[a", "a**", "**b", "a/**b", "[!"}) EXPECT_FALSE(is_valid_file_pattern(invalid)) << invalid;
}

TEST(ReadPool, RunsEveryItemOnceFromManyCallersAtOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        const std::size_t count = static_cast<std::size_t>(1 + (c * 37 + round * 11) % 200);
        std::vector<std::atomic<int>> hits(count);
        parallel_for_each_index(count, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (auto& h : hits)
          if (h.load() != 1) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace fs_sync_core
