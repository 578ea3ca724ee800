#include "tracing/rotating_log_writer.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace tracing {
namespace {
namespace fs = std::filesystem;

class RotatingLogWriterTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  fs::path log = dir.path() / "app.log";

  void fill(const std::string& name, std::uint64_t bytes, char c = 'x') { dir.write_file(name, std::string(bytes, c)); }
  std::string read(const std::string& name) { return dir.read_file(name); }
};

TEST_F(RotatingLogWriterTest, AppendsAcrossRunsAndSplitsAWriteAtTheLimit) {
  fill("app.log", LOG_FILE_MAX_BYTES - 100);
  RotatingLogWriter writer(log);
  ASSERT_TRUE(writer.reopen());
  EXPECT_EQ(writer.written(), LOG_FILE_MAX_BYTES - 100);

  const std::string record = std::string(100, 'a') + std::string(200, 'b');
  ASSERT_EQ(writer.write(record), 300u);
  EXPECT_EQ(fs::file_size(dir.path() / "app.log.1"), LOG_FILE_MAX_BYTES);
  EXPECT_TRUE(read("app.log.1").ends_with(std::string(100, 'a')));
  EXPECT_EQ(read("app.log"), std::string(200, 'b'));
  EXPECT_EQ(writer.written(), 200u);
  EXPECT_FALSE(fs::exists(dir.path() / "app.log.2"));
}

TEST_F(RotatingLogWriterTest, FullFileAtStartRotatesOnFirstWriteAndShiftsEveryOldFile) {
  fill("app.log", LOG_FILE_MAX_BYTES, '0');
  for (char n = '1'; n <= '5'; ++n) fill(std::string("app.log.") + n, 10, n);
  RotatingLogWriter writer(log);
  ASSERT_TRUE(writer.reopen());
  ASSERT_TRUE(writer.write("line\n"));

  EXPECT_EQ(read("app.log"), "line\n");
  EXPECT_EQ(fs::file_size(dir.path() / "app.log.1"), LOG_FILE_MAX_BYTES);
  for (char n = '2'; n <= '5'; ++n) {
    EXPECT_EQ(read(std::string("app.log.") + n), std::string(10, static_cast<char>(n - 1))) << n;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "app.log.6"));
}

TEST_F(RotatingLogWriterTest, FailedDeletionOfTheOldestSkipsTheRenamesAndIsReported) {
  fill("app.log", LOG_FILE_MAX_BYTES);
  fill("app.log.1", 1);
  fill("app.log.5/blocker", 1);  // a directory cannot be deleted as a file
  RotatingLogWriter writer(log);
  ASSERT_TRUE(writer.reopen());
  const auto failed = writer.write("lost\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::errc::is_a_directory);
  EXPECT_TRUE(writer.flush());  // app.log was reopened
  EXPECT_EQ(read("app.log.1"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.log.2"));
}

TEST_F(RotatingLogWriterTest, UnopenableFileFailsAndFlushSaysNotOpen) {
  fill("app.log/inside", 1);
  RotatingLogWriter writer(log);
  EXPECT_FALSE(writer.reopen());
  ASSERT_FALSE(writer.flush());
  EXPECT_EQ(writer.flush().error().to_string(), "log file is not open");
}

TEST(DeleteRolledLogFiles, DeletesOnlyTheOldRollingNames) {
  test_support::TempDir dir;
  for (const char* name : {"log.1", "log.2024-05-01", "log.txt", "log.1.old", "log.", "logs", "app.log.1"}) {
    dir.write_file(name, "x");
  }
  ASSERT_TRUE(delete_rolled_log_files(dir.path()));
  for (const char* gone : {"log.1", "log.2024-05-01"}) EXPECT_FALSE(fs::exists(dir.path() / gone)) << gone;
  for (const char* kept : {"log.txt", "log.1.old", "log.", "logs", "app.log.1"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
  EXPECT_TRUE(delete_rolled_log_files(dir.path() / "missing"));
}

}  // namespace
}  // namespace tracing
