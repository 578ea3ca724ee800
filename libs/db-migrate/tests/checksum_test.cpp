#include <gtest/gtest.h>

#include "db-migrate/checksum.hpp"

namespace db_migrate {
namespace {

TEST(Checksum, Sha384MatchesTheStandardVectors) {
  EXPECT_EQ(hex_lower(sha384_digest("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex_lower(sha384_digest("")),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
  // Two-block message of FIPS 180-4 (padding spills into a second block).
  EXPECT_EQ(hex_lower(sha384_digest("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")),
            "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
  EXPECT_EQ(hex_lower(sha384_digest(std::string(1000, 'a'))).size(), 96u);
}

TEST(Checksum, HexAndWhitespaceHelpers) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0x10};
  EXPECT_EQ(hex_lower(bytes), "00ab10");
  EXPECT_EQ(collapse_whitespace(" \tCREATE  INDEX\n\r\nx\u00a0ON\u2003t "), "CREATE INDEX x ON t");
  EXPECT_EQ(collapse_whitespace("   "), "");
}

}  // namespace
}  // namespace db_migrate
