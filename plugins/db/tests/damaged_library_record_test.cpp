// Whether app.db is still the damaged file whose identity was recorded, whichever way another file
// took its place.
#include "db-plugin/damaged_library_record.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace db_plugin {
namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(DamagedLibraryRecord, TellsTheRecordedFileFromAnyOtherInItsPlace) {
  const std::string damaged = "SQLite format 3" + std::string(200, '\xa5');
  const struct {
    const char* name;
    void (*replace)(const std::filesystem::path& library, const std::string& damaged);
    RecordedLibrary expected;
  } cases[] = {
      {"the same file", [](const std::filesystem::path&, const std::string&) {}, RecordedLibrary::same_file},
      {"a backup renamed into its place, same bytes",
       [](const std::filesystem::path& library, const std::string& bytes) {
         write(library.string() + ".backup", bytes);
         std::filesystem::rename(library.string() + ".backup", library);
       },
       RecordedLibrary::other_file},
      {"a backup copied over it (same inode and size, another header)",
       [](const std::filesystem::path& library, const std::string& bytes) {
         std::string backup = bytes;
         backup[24] = '\x01';  // another change counter
         write(library, backup);
       },
       RecordedLibrary::other_file},
      {"a longer file written over it",
       [](const std::filesystem::path& library, const std::string& bytes) { write(library, bytes + "more"); },
       RecordedLibrary::other_file},
      {"no file", [](const std::filesystem::path& library, const std::string&) { std::filesystem::remove(library); },
       RecordedLibrary::other_file},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const auto library = dir.path() / "app.db";
    write(library, damaged);
    EXPECT_EQ(recorded_library(library), RecordedLibrary::none) << c.name;
    ASSERT_TRUE(record_damaged_library(library)) << c.name;
    c.replace(library, damaged);
    EXPECT_EQ(recorded_library(library), c.expected) << c.name;
    forget_damaged_library(library);
    EXPECT_EQ(recorded_library(library), RecordedLibrary::none) << c.name;
    // Written whole, through a temporary sibling that does not stay.
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++names;
    EXPECT_LE(names, 1u) << c.name;
  }
}

}  // namespace
}  // namespace db_plugin
