#include "platform/user_path.hpp"

#include <test-support/scoped_env.hpp>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UserPath, MembershipIgnoresTrailingAndRepeatedSlashesOnly) {
  struct Case {
    const char* list;
    const char* dir;
    bool contained;
  };
  const Case cases[] = {
      {"/usr/bin:/home/u/.local/bin", "/home/u/.local/bin", true},
      {"/home/u/.local/bin", "/home/u/.local/bin", true},
      {"/usr/bin:/home/u/.local/bin/", "/home/u/.local/bin", true},
      {"/usr/bin:/home/u/.local/bin", "/home/u/.local/bin//", true},
      {"/usr/bin://home//u/.local/bin", "/home/u/.local/bin", true},
      {"::/usr/bin::/home/u/.local/bin:", "/home/u/.local/bin", true},
      {"/:/usr/bin", "/", true},
      {"//", "/", true},
      // Near misses: prefixes, letter case and white space are part of the name on Linux.
      {"/home/u/.local/bin2:/home/u/.local", "/home/u/.local/bin", false},
      {"/home/U/.local/bin", "/home/u/.local/bin", false},
      {" /home/u/.local/bin", "/home/u/.local/bin", false},
      {"/usr/bin", "/", false},
      // Empty entries mean the current directory to a shell; they name nothing here.
      {"", "/home/u/.local/bin", false},
      {"::", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("list=\"") + c.list + "\" dir=\"" + c.dir + "\"");
    EXPECT_EQ(path_list_contains(c.list, c.dir), c.contained);
  }
}

TEST(UserPath, ReadsThePathOfTheEnvironment) {
  test_support::ScopedEnv env;
  env.set("PATH", "/opt/x/bin:/usr/bin");
  EXPECT_EQ(read_user_path(), "/opt/x/bin:/usr/bin");
  env.unset("PATH");
  EXPECT_EQ(read_user_path(), "");
}

}  // namespace
}  // namespace platform
