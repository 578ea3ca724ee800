// The bundled extension's file in a temporary cache folder.
#include "rezavoviv/extension_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test-support/temp_home.hpp"

namespace rezavoviv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string image_text() {
  const auto image = bundled_extension_image();
  return {reinterpret_cast<const char*>(image.data()), image.size()};
}

fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes) out += {kDigits[byte >> 4], kDigits[byte & 15]};
  return out;
}

TEST(ExtensionFile, IsInstalledPrivatelyUnderTheVersionedCachePathInItsDigestsFolder) {
  test_support::TempHome home;
  ASSERT_GT(bundled_extension_image().size(), 100000u);
  auto path = rezavoviv_install_extension_file();
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, home.dir.path() / "cache/velmor/rezavoviv/1.1.2/corvane-bounded-send-2/linux/gnu/x86_64" /
                       hex(bundled_extension_digest()) / "rezavoviv.so");
  EXPECT_EQ(read_all(*path), image_text());
  EXPECT_EQ(mode(*path), fs::perms::owner_read | fs::perms::owner_write);
  for (fs::path dir = path->parent_path(); dir != home.dir.path() / "cache"; dir = dir.parent_path())
    EXPECT_EQ(mode(dir), fs::perms::owner_all) << dir;
}

TEST(ExtensionFile, AFileThatDiffersFromTheImageIsRewritten) {
  test_support::TempHome home;
  auto path = rezavoviv_install_extension_file();
  ASSERT_TRUE(path.has_value());
  std::string planted = image_text();
  for (const auto& content : {std::string(planted.size(), 'x'), planted.substr(0, 10), planted + "tail"}) {
    { std::ofstream(*path, std::ios::binary | std::ios::trunc) << content; }
    auto again = rezavoviv_install_extension_file();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(read_all(*again), planted);
  }
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()), 1);
}

// Two builds of one version (a sanitizer build's tests beside a normal build's, say) carry different images:
// each keeps its own file, and neither rewrites the other's at its next installation.
TEST(ExtensionFile, AnotherImageOfTheSameVersionGetsAFileOfItsOwn) {
  test_support::TempHome home;
  const std::string ours = image_text();
  const std::string theirs = ours + "another build";
  const auto theirs_bytes = std::span(reinterpret_cast<const std::uint8_t*>(theirs.data()), theirs.size());
  auto our_path = rezavoviv_install_extension_file();
  auto their_path = rezavoviv_install_extension_image(theirs_bytes);
  ASSERT_TRUE(our_path.has_value() && their_path.has_value());
  EXPECT_NE(*our_path, *their_path);
  EXPECT_EQ(our_path->parent_path().parent_path(), their_path->parent_path().parent_path());
  struct stat before{};
  ASSERT_EQ(::stat(our_path->c_str(), &before), 0);
  for (int round = 0; round < 2; ++round) {
    auto again = rezavoviv_install_extension_file();
    auto theirs_again = rezavoviv_install_extension_image(theirs_bytes);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    ASSERT_TRUE(theirs_again.has_value()) << theirs_again.error().to_string();
  }
  EXPECT_TRUE(read_all(*our_path) == ours) << *our_path << " does not hold our image";
  EXPECT_TRUE(read_all(*their_path) == theirs) << *their_path << " does not hold the other image";
  struct stat after{};
  ASSERT_EQ(::stat(our_path->c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "our file was rewritten";
}

TEST(ExtensionFile, AFolderThatCannotBeMadeIsAnIoError) {
  test_support::TempHome home;
  { std::ofstream(home.dir.path() / "cache") << "a file where the folder goes"; }
  auto failed = rezavoviv_install_extension_file();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().to_string().starts_with("io error: ")) << failed.error().to_string();
}

TEST(ExtensionFile, PoolsOfOneDatabaseShareItsLoadLockWhileOneHoldsIt) {
  auto a = std::make_unique<RezavovivCells>();
  auto b = std::make_unique<RezavovivCells>();
  RezavovivCells other;
  rezavoviv_register_load_lock(*a, "/x/rezavoviv.so", "/data/app.db");
  rezavoviv_register_load_lock(*b, "/x/rezavoviv.so", "/data/app.db");
  rezavoviv_register_load_lock(other, "/x/rezavoviv.so", "/data/other.db");
  EXPECT_EQ(a->load_lock(), b->load_lock());
  EXPECT_NE(a->load_lock(), other.load_lock());
  EXPECT_EQ(a->extension_path(), fs::path("/x/rezavoviv.so"));
  a.reset();
  b.reset();
  RezavovivCells later;
  rezavoviv_register_load_lock(later, "/x/rezavoviv.so", "/data/app.db");
  auto held = later.load_lock();
  EXPECT_TRUE(held != nullptr);
  EXPECT_EQ(held.use_count(), 2);  // the cell and `held`: the registry kept nothing alive
}

TEST(ExtensionFile, TheTableCellIsReplacedAndCleared) {
  RezavovivCells cells;
  rezavoviv_set_tables(cells, {{.table_name = "a", .enabled = true}, {.table_name = "b", .enabled = false}});
  EXPECT_EQ(cells.tables().size(), 2u);
  rezavoviv_set_tables(cells, {{.table_name = "c", .enabled = true}});
  ASSERT_EQ(cells.tables().size(), 1u);
  EXPECT_EQ(cells.tables()[0].table_name, "c");
  rezavoviv_clear_tables(cells);
  EXPECT_TRUE(cells.tables().empty());
}

}  // namespace
}  // namespace rezavoviv
