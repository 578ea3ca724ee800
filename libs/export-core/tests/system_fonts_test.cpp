#include <export-core/system_fonts.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace export_core {
namespace {

namespace fs = std::filesystem;

TEST(SystemFonts, OnlyExistingFoldersOnceAndNoneTheTypesetterWouldSplit) {
  test_support::TempDir dir;
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  const fs::path ab = dir.path() / "ab";
  const fs::path colon = dir.path() / "x:y";
  for (const auto& folder : {a / "truetype", b, ab, colon}) fs::create_directories(folder);
  const fs::path file = dir.write_file("file.ttf", "");
  EXPECT_EQ(usable_font_dirs({a, dir.path() / "missing", b, a / "truetype", a, colon, file, fs::path(), ab}),
            (std::vector<fs::path>{a, b, ab}));
}

TEST(SystemFonts, FontconfigNamesTheSystemFolder) {
  if (!fs::is_directory("/usr/share/fonts")) GTEST_SKIP() << "no /usr/share/fonts";
  const auto dirs = system_font_dirs();
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), fs::path("/usr/share/fonts")), dirs.end());
  EXPECT_EQ(usable_font_dirs(dirs), dirs);
}

}  // namespace
}  // namespace export_core
