#include "platform/dirs.hpp"

#include <test-support/scoped_env.hpp>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {
namespace {
namespace fs = std::filesystem;
using test_support::ScopedEnv;

TEST(Dirs, XdgValuesCountOnlyWhenAbsolute) {
  struct Lookup {
    const char* variable;
    std::optional<fs::path> (*dir)();
    const char* default_below_home;
  };
  const Lookup lookups[] = {
      {"XDG_DATA_HOME", roaming_app_data_dir, ".local/share"},
      {"XDG_DATA_HOME", local_app_data_dir, ".local/share"},
      {"XDG_CACHE_HOME", cache_dir, ".cache"},
      {"XDG_CONFIG_HOME", config_dir, ".config"},
  };
  const std::optional<std::string> values[] = {std::nullopt, "", "relative/dir", "./dir", "/srv/xdg"};

  for (const auto& lookup : lookups) {
    for (const auto& value : values) {
      SCOPED_TRACE(std::string(lookup.variable) + "=" + value.value_or("<unset>"));
      ScopedEnv env;
      env.set("HOME", "/home/tester");
      if (value) env.set(lookup.variable, *value);
      else env.unset(lookup.variable);

      const fs::path expected =
          value == "/srv/xdg" ? fs::path("/srv/xdg") : fs::path("/home/tester") / lookup.default_below_home;
      EXPECT_EQ(lookup.dir(), expected);
    }
  }
}

TEST(Dirs, HomeComesFromTheAccountWhenHomeIsUnusable) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const fs::path account_home = account->pw_dir;

  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("relative/home")}) {
    SCOPED_TRACE("HOME=" + home.value_or("<unset>"));
    ScopedEnv env;
    if (home) env.set("HOME", *home);
    else env.unset("HOME");
    env.unset("XDG_CACHE_HOME");
    EXPECT_EQ(home_dir(), account_home);
    EXPECT_EQ(cache_dir(), account_home / ".cache");
    EXPECT_EQ(user_bin_dir(), account_home / ".local/bin");
  }

  ScopedEnv env;
  env.set("HOME", "/home/tester");
  EXPECT_EQ(home_dir(), fs::path("/home/tester"));
  EXPECT_EQ(user_bin_dir(), fs::path("/home/tester/.local/bin"));
}

}  // namespace
}  // namespace platform
