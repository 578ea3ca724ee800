#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "host/assets.hpp"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> files_on_disk(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + fs::relative(entry.path(), root).generic_string()] =
        std::string{std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

TEST(EmbeddedAssets, HoldEveryFileOfTheBuildOutputByteForByte) {
  const auto on_disk = files_on_disk(UI_DIST_DIR);
  std::map<std::string, std::string> embedded;
  for (const auto& asset : host::embedded_assets()) {
    const auto [_, inserted] = embedded.emplace(
        std::string(asset.path), std::string(reinterpret_cast<const char*>(asset.data), asset.size));
    EXPECT_TRUE(inserted) << "twice in the table: " << asset.path;
  }
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.contains("/index.html"));
  EXPECT_TRUE(embedded.contains("/assets/bridge.js"));
}

TEST(EmbeddedAssets, CarryTheMimeTypeOfTheirExtension) {
  const std::map<std::string_view, std::string_view> expected{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
  };
  int checked = 0;
  for (const auto& asset : host::embedded_assets()) {
    const auto found = expected.find(std::string_view(fs::path(asset.path).extension().native()));
    if (found == expected.end()) continue;
    EXPECT_EQ(asset.mime, found->second) << asset.path;
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
