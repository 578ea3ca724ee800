// The Exec= lines of the desktop entries the stock plugins write.
#include "fixture.hpp"

#include "host/stock.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace host {
namespace {

using testing::TestApp;

std::string exec_line(const std::filesystem::path& entry) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Exec=")) return line;
  return "(no Exec line in " + entry.string() + ")";
}

TEST(DesktopEntry, TheUrlSchemeEntryQuotesItsProgramLikeALaunchArgument) {
  const struct {
    std::string executable;
    std::string exec;
  } cases[] = {
      {"/usr/bin/brevanto", R"(Exec="/usr/bin/brevanto" %u)"},
      {"/opt/My Apps/brevanto", R"(Exec="/opt/My Apps/brevanto" %u)"},
      // A lone % would be a field code: %f, %F, ... would expand to files, %k to the entry's path.
      {"/opt/100%f/brevanto", R"(Exec="/opt/100%%f/brevanto" %u)"},
      // The quoting's backslash is itself escaped for the key file: \\" for a quote, \\\\ for a backslash.
      {R"(/opt/a"b$c`d/brevanto)", R"(Exec="/opt/a\\"b\\$c\\`d/brevanto" %u)"},
      {R"(/opt/a\b/brevanto)", R"(Exec="/opt/a\\\\b/brevanto" %u)"},
      {"/opt/a\nX-Injected=1/brevanto", R"(Exec="/opt/a\nX-Injected=1/brevanto" %u)"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    stock::DeepLink deep_link({.schemes = {"corvane"},
                               .applications_dir = dir.path() / "applications",
                               .mimeapps_file = dir.path() / "mimeapps.list",
                               .executable = c.executable});
    TestApp t{Builder{}};
    ASSERT_TRUE(deep_link.register_all(t.handle())) << c.executable;
    EXPECT_EQ(exec_line(dir.path() / "applications" / (t.handle().config().identifier + ".desktop")), c.exec)
        << c.executable;
  }
}

}  // namespace
}  // namespace host
