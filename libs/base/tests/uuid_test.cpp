#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace base {
namespace {

TEST(Uuid, VersionFourInCanonicalFormAndDistinct) {
  const std::regex canonical("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, canonical)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(Uuid, FromBytesSetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(uuid_v4_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_from_bytes({}), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace base
