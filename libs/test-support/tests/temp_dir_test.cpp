#include "test-support/temp_dir.hpp"
#include "test-support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {
namespace {
namespace fs = std::filesystem;

TEST(TempDir, WritesReadsAndRemovesEverythingAtTheEnd) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    ASSERT_TRUE(fs::is_directory(kept));

    const fs::path written = dir.write_file("a/b/note.txt", "first");
    EXPECT_EQ(written, kept / "a/b/note.txt");
    const std::string binary("second\0\r\nbytes", 14);
    dir.write_file("a/b/note.txt", binary);
    EXPECT_EQ(dir.read_file("a/b/note.txt"), binary);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, LivesUnderTmpdirWithAUniqueName) {
  TempDir outer;
  ScopedEnv env;
  env.set("TMPDIR", outer.path().string());
  TempDir first;
  TempDir second;
  EXPECT_EQ(first.path().parent_path(), outer.path());
  EXPECT_NE(first.path(), second.path());
}

TEST(TempDir, RefusesPathsOutsideAndMissingFiles) {
  TempDir dir;
  EXPECT_THROW(dir.write_file("../escape.txt", "x"), std::invalid_argument);
  EXPECT_THROW(dir.write_file("/tmp/escape.txt", "x"), std::invalid_argument);
  EXPECT_THROW(dir.read_file("missing.txt"), std::runtime_error);
}

}  // namespace
}  // namespace test_support
