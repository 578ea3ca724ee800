// Opening below a root without following links, and the file operations on the opened directory.
#include <storage/beneath.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using storage::Missing;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OpenDirBeneath, PlainNamesOnlyAndNoLinkBelowTheRoot) {
  test_support::TempDir tmp;
  const auto root = tmp.path() / "root";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(tmp.path() / "outside" / "b");
  fs::create_symlink(tmp.path() / "outside", root / "link");
  fs::create_symlink(root / "a", root / "inside-link");  // even a link that stays inside
  tmp.write_file("root/file", "x");

  EXPECT_EQ(storage::open_dir_beneath(root, "a/b")->path(), root / "a" / "b");
  EXPECT_EQ(storage::open_dir_beneath(root, "")->path(), root);
  struct Case {
    const char* relative;
    std::errc error;
  };
  for (const auto& c : {Case{"link", std::errc::too_many_symbolic_link_levels},
                        Case{"link/b", std::errc::too_many_symbolic_link_levels},
                        Case{"inside-link/b", std::errc::too_many_symbolic_link_levels},
                        Case{"file", std::errc::not_a_directory}, Case{"missing", std::errc::no_such_file_or_directory},
                        Case{"../outside", std::errc::invalid_argument}, Case{"a/./b", std::errc::invalid_argument},
                        Case{"a/", std::errc::invalid_argument}}) {
    for (auto missing : {Missing::fail, Missing::create}) {
      if (c.error == std::errc::no_such_file_or_directory && missing == Missing::create) continue;
      auto opened = storage::open_dir_beneath(root, c.relative, missing);
      ASSERT_FALSE(opened) << c.relative;
      EXPECT_EQ(opened.error().code, c.error) << c.relative << ": " << opened.error().to_string();
    }
  }
  EXPECT_FALSE(storage::open_dir_beneath(root, tmp.path() / "outside"));  // absolute
  EXPECT_EQ(names_in(tmp.path() / "outside"), std::vector<std::string>{"b"});

  // The root itself may be reached through a link: it is the caller's own folder.
  fs::create_symlink(root, tmp.path() / "root-link");
  EXPECT_TRUE(storage::open_dir_beneath(tmp.path() / "root-link", "a/b"));
}

TEST(OpenDirBeneath, CreatesMissingFoldersPrivately) {
  test_support::TempDir tmp;
  auto made = storage::open_dir_beneath(tmp.path() / "root", "x/y", Missing::create);
  ASSERT_TRUE(made) << made.error().to_string();
  struct stat info {};
  ASSERT_EQ(::stat((tmp.path() / "root" / "x" / "y").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FilesInAnOpenDir, WriteListRemoveAndOpenStayInIt) {
  test_support::TempDir tmp;
  tmp.write_file("outside/target", "theirs");
  fs::create_directories(tmp.path() / "dir");
  fs::create_symlink(tmp.path() / "outside" / "target", tmp.path() / "dir" / "link");
  auto dir = storage::open_dir_beneath(tmp.path(), "dir");
  ASSERT_TRUE(dir);

  ASSERT_TRUE(storage::write_file_atomic_in(*dir, "out.txt", "one"));
  ASSERT_TRUE(storage::write_file_atomic_in(*dir, "out.txt", "two"));
  EXPECT_EQ(tmp.read_file("dir/out.txt"), "two");
  // A link is replaced by the written file, never written through.
  ASSERT_TRUE(storage::write_file_atomic_in(*dir, "link", "mine"));
  EXPECT_EQ(tmp.read_file("outside/target"), "theirs");
  EXPECT_EQ(names_in(tmp.path() / "dir"), (std::vector<std::string>{"link", "out.txt"}));

  fs::create_symlink(tmp.path() / "outside" / "target", tmp.path() / "dir" / "link2");
  auto listed = storage::list_dir(*dir);
  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& entry : *listed) entries.emplace_back(entry.name, entry.is_symlink);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"link", false}, {"link2", true}, {"out.txt", false}}));

  auto opened = storage::open_file_in(*dir, "link2");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, std::errc::too_many_symbolic_link_levels);
  auto file = storage::open_file_in(*dir, "out.txt");
  ASSERT_TRUE(file);
  ::close(*file);

  EXPECT_TRUE(storage::remove_file_in(*dir, "link2"));
  EXPECT_TRUE(storage::remove_file_in(*dir, "link2"));  // already gone
  EXPECT_EQ(tmp.read_file("outside/target"), "theirs");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "dir" / "link2")));
}

}  // namespace
