#include <base/siphash.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// The reference vector of SipHash-2-4 (key 00..0f, message 00..0e) checks the rounds and the
// padding that SipHash-1-3 shares.
TEST(SipHash, MatchesTheReferenceVectorWithTwoAndFourRounds) {
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(base::siphash(message, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(base::siphash("", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4), 0x726fdb47dd0e0e31ULL);
}

}  // namespace
