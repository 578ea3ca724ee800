#include <storage/atomic_write.hpp>
#include <storage/private_files.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Whatever the umask, the app's directories and files are its user's alone.
TEST(PrivateFiles, CreatedDirectoriesAndWrittenFilesAreTheOwnersOnly) {
  const auto previous = ::umask(0);
  test_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto nested = dir.path() / "a" / "b" / "c";
  EXPECT_FALSE(storage::create_private_directories(nested));
  for (const auto& d : {dir.path() / "a", dir.path() / "a" / "b", nested}) EXPECT_EQ(mode_of(d), 0700u) << d;
  EXPECT_EQ(mode_of(dir.path()), 0755u) << "a parent that existed keeps its mode";
  EXPECT_FALSE(storage::create_private_directories(nested)) << "existing is fine";

  ASSERT_TRUE(storage::write_file_atomic(dir.path() / "x" / "settings.json", "{}"));
  EXPECT_EQ(mode_of(dir.path() / "x"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "x" / "settings.json"), 0600u);

  dir.write_file("plain-file", "");
  EXPECT_TRUE(storage::create_private_directories(dir.path() / "plain-file"));
  ::umask(previous);
}

TEST(PrivateFiles, MakePrivateTightensWhatAnOlderBuildLeftOpen) {
  test_support::TempDir dir;
  const auto old_dir = dir.path() / "brevanto";
  fs::create_directory(old_dir);
  ::chmod(old_dir.c_str(), 0755);
  dir.write_file("brevanto/app.db", "");
  ::chmod((old_dir / "app.db").c_str(), 0644);
  fs::create_symlink("/etc/hostname", old_dir / "link");

  EXPECT_FALSE(storage::make_private(old_dir));
  EXPECT_FALSE(storage::make_private(old_dir / "app.db"));
  EXPECT_FALSE(storage::make_private(old_dir / "link"));
  EXPECT_FALSE(storage::make_private(old_dir / "missing"));
  EXPECT_EQ(mode_of(old_dir), 0700u);
  EXPECT_EQ(mode_of(old_dir / "app.db"), 0600u);
  EXPECT_EQ(mode_of("/etc/hostname") & 0044u, 0044u) << "a link's target is left alone";
}

}  // namespace
