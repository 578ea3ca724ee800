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

namespace base {
namespace {

TEST(UuidText, TheFourStandardFormsOnly) {
  for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
    EXPECT_TRUE(is_uuid_text(text)) << text;
    EXPECT_EQ(uuid_canonical_text(text), "0f8fad5b-d9cb-469f-a165-70867728950e") << text;
  }
  for (const char* text : {"", "s1", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b_d9cb_469f_a165_70867728950e",
                           "0f8fad5bd9cb469fa16570867728950g", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                           "(0f8fad5b-d9cb-469f-a165-70867728950e)", "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "Urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "{0f8fad5bd9cb469fa16570867728950e}",
                           "0f8fad5b-d9cb-469f-a165-70867728950e/..", "0f8fad5bd9cb469fa1657086772895\\e"}) {
    EXPECT_FALSE(is_uuid_text(text)) << text;
    EXPECT_EQ(uuid_canonical_text(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace base
