#include "tracing/log_content.hpp"

#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace tracing {
namespace {

std::string numbered_lines(const std::string& tag, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += tag + std::to_string(i) + "\n";
  return text;
}

TEST(CollectLogContent, NewestLinesAcrossFilesOldestFirst) {
  test_support::TempDir dir;
  dir.write_file("app.log", numbered_lines("cur", 100));
  dir.write_file("app.log.1", numbered_lines("one", 500));
  dir.write_file("app.log.2", "never read\n");
  const auto content = collect_log_content(dir.path());
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->starts_with("one301\n")) << content->substr(0, 20);
  EXPECT_TRUE(content->ends_with("\ncur100"));
  EXPECT_EQ(std::count(content->begin(), content->end(), '\n'), 299);
  EXPECT_EQ(content->find("never"), std::string::npos);
}

TEST(CollectLogContent, SkipsMissingEmptyAndNonUtf8FilesAndStripsCarriageReturns) {
  test_support::TempDir dir;
  dir.write_file("app.log", "");
  dir.write_file("app.log.1", "cut \xE2\x82\n");
  dir.write_file("app.log.3", "a\r\n\r\nb");
  dir.write_file("app.log.5", "oldest\n");
  EXPECT_EQ(collect_log_content(dir.path()), "oldest\na\n\nb");
}

TEST(CollectLogContent, NothingWhenEveryFileIsEmptyOrMissing) {
  test_support::TempDir dir;
  EXPECT_EQ(collect_log_content(dir.path()), std::nullopt);
  dir.write_file("app.log", "");
  dir.write_file("app.log.2", "");
  EXPECT_EQ(collect_log_content(dir.path()), std::nullopt);
}

TEST(ReadLogContent, CreatesTheLogsDirectory) {
  test_support::TempDir data;
  test_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().string());
  const auto dir = logs_dir_text("ai.theosme.brevanto.dev");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, (data.path() / "ai.theosme.brevanto.dev/logs").string());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  const auto content = read_log_content("ai.theosme.brevanto.dev");
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, std::nullopt);
}

}  // namespace
}  // namespace tracing
