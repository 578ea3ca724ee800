#include <settings-plugin/global_base.hpp>

#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using settings_plugin::resolve_global_base;

TEST(ResolveGlobalBase, ChoosesTheFolderByIdentifierAndLegacyContent) {
  struct Case {
    const char* identifier;
    std::vector<const char*> files;  // created under the data home before resolving
    std::vector<const char*> dirs;
    const char* expected;
  };
  const Case cases[] = {
      {"ai.theosme.brevanto.stable", {}, {}, "brevanto"},
      {"ai.theosme.brevanto.stable", {"brevanto-legacy/settings.json"}, {}, "brevanto-legacy"},
      {"ai.theosme.brevanto.dev", {"brevanto-legacy/settings.json"}, {"brevanto"}, "brevanto-legacy"},
      {"ai.theosme.brevanto.stable", {"brevanto-legacy/a", "brevanto/b"}, {}, "brevanto"},
      {"ai.theosme.brevanto.stable", {}, {"brevanto-legacy"}, "brevanto"},
      {"ai.theosme.brevanto.staging", {"brevanto-legacy/a"}, {}, "ai.theosme.brevanto.staging"},
      {"ai.theosme.brevanto.nightly", {}, {}, "ai.theosme.brevanto.nightly"},
  };
  for (const auto& c : cases) {
    test_support::TempDir home;
    test_support::ScopedEnv env;
    env.set("XDG_DATA_HOME", home.path().string());
    for (const char* file : c.files) home.write_file(file, "x");
    for (const char* dir : c.dirs) fs::create_directories(home.path() / dir);

    auto base = resolve_global_base(c.identifier);
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, home.path() / c.expected) << c.identifier << " with " << c.files.size() << " files";
    if (c.dirs.empty() && c.files.empty()) { EXPECT_FALSE(fs::exists(*base)) << "resolving creates nothing"; }
  }
}

TEST(GlobalBase, CreatesTheDirectory) {
  test_support::TempDir home;
  test_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", (home.path() / "deep" / "data").string());
  auto base = settings_plugin::global_base("ai.theosme.brevanto.stable");
  ASSERT_TRUE(base);
  EXPECT_TRUE(fs::is_directory(home.path() / "deep" / "data" / "brevanto"));
}

}  // namespace
