#include "base/uuid_v7.hpp"

#include "base/uuid.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UuidV7, CarriesTheMillisecondsVersionAndVariant) {
  // 0x017F22E279B0 ms: the example time of RFC 9562's appendix.
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(0x017F22E279B0)};
  const std::array<std::uint8_t, 10> random{0xfc, 0xc3, 0x98, 0xc4, 0xdc, 0x0c, 0x0c, 0x07, 0x39, 0x8f};
  EXPECT_EQ(uuid_v7_from(at, random), "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");

  auto fresh = new_uuid_v7(std::chrono::system_clock::now());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(is_uuid_text(*fresh));
  EXPECT_EQ((*fresh)[14], '7');
  EXPECT_NE(fresh, new_uuid_v7(std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace base
