// Installing into a temporary copy: the replacement, its mode, no stray file, an unwritable folder.
#include "updater/install.hpp"

#include "support/read_file.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {
namespace {

using testing::read_file;

TEST(InstallExecutable, ReplacesTheFileAtomicallyAsAnExecutable) {
  test_support::TempDir dir;
  const auto target = dir.path() / "brevanto";
  std::ofstream(target) << "old";
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(install_executable("new program", target));
  EXPECT_EQ(read_file(target), "new program");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(InstallExecutable, AMissingFolderFails) {
  test_support::TempDir dir;
  EXPECT_EQ(install_executable("new", dir.path() / "gone" / "brevanto").error(), "install failed: No such file or directory");
}

TEST(InstallExecutable, AFolderTheUserCannotWriteFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any folder";
  test_support::TempDir dir;
  const auto folder = dir.path() / "bin";
  std::filesystem::create_directory(folder);
  std::ofstream(folder / "brevanto") << "old";
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto installed = install_executable("new", folder / "brevanto");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "install failed: Permission denied");
  EXPECT_EQ(read_file(folder / "brevanto"), "old");
}

}  // namespace
}  // namespace updater
