// SemVer parsing and order, build metadata as the last tie-break.
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(Semver, OrderIncludingPreReleaseAndBuild) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+a",
                             "1.0.0+a.1", "1.4.1", "1.4.2-beta.1", "1.4.2", "1.4.2+7", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(a->to_string(), ascending[i]);
  }
}

TEST(Semver, RefusesWhatIsNotAFullVersion) {
  for (const char* text : {"", "1.4", "1", "1.4.2.1", "01.4.2", "1.4.2-01", "1.4.2-", "1.4.2+", "1.4.2-a..b", "v1.4.2",
                           "../../x", "1.4.2/../x", "1.4.2-ü", "1.4.x", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text)) << text;
    EXPECT_FALSE(is_version_text(text)) << text;
  }
  EXPECT_TRUE(is_version_text("1.4.2-rc.1+build.5"));
}

}  // namespace
}  // namespace updater
