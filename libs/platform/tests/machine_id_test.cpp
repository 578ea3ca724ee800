#include "platform/machine_id.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {
namespace {
namespace fs = std::filesystem;

TEST(MachineId, FirstReadableNonBlankFileWinsTrimmed) {
  // nullopt: no such file; "<dir>": a directory stands there.
  struct Case {
    std::optional<std::string> first;
    std::optional<std::string> second;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"4f1c0a9e2b7d4c31a5e6f8d9b0c1d2e3\n", "other", "4f1c0a9e2b7d4c31a5e6f8d9b0c1d2e3"},
      {std::nullopt, "  dbus-copy \r\n", "dbus-copy"},
      {"\n", "dbus-copy", "dbus-copy"},
      {"<dir>", "dbus-copy", "dbus-copy"},
      {"", " \t\n", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.value_or("<missing>") + " | " + c.second.value_or("<missing>"));
    test_support::TempDir dir;
    const std::array<fs::path, 2> files{dir.path() / "machine-id", dir.path() / "dbus-machine-id"};
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& content = i == 0 ? c.first : c.second;
      if (content == "<dir>") fs::create_directory(files[i]);
      else if (content) dir.write_file(files[i].filename(), *content);
    }
    EXPECT_EQ(machine_id(files), c.expected);
  }
}

}  // namespace
}  // namespace platform
