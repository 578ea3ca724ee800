#include <misc-plugin/device.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace misc_plugin;

TEST(OsVersion, PrettyNameFromOsRelease) {
  test_support::TempDir dir;
  struct Case {
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"NAME=x\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version(dir.write_file("os-release", c.content)), c.expected);
  EXPECT_EQ(os_version(dir.path() / "missing"), "");
}

TEST(ProcessMemory, ResidentMemoryGrowsWhenMemoryIsTouched) {
  auto before = process_memory_bytes();
  ASSERT_TRUE(before);
  EXPECT_GT(*before, 0u);
  std::vector<char> block(64 << 20, 1);
  auto after = process_memory_bytes();
  ASSERT_TRUE(after);
  EXPECT_GT(*after, *before + (32u << 20));
  EXPECT_EQ(block[12345], 1);

  test_support::TempDir dir;
  EXPECT_EQ(process_memory_bytes(dir.path() / "missing").error(), "current process not found");
}

}  // namespace
