// Signatures made in the test (both forms) verify; a flipped byte, another key, a changed trusted
// comment and broken encodings fail with their texts.
#include "updater/minisign.hpp"

#include "support/minisign_signer.hpp"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheKey) {
  testing::MinisignSigner signer, other;
  const std::string data = "the new executable";
  for (bool prehashed : {true, false}) {
    const auto signature = signer.sign(data, prehashed);
    EXPECT_TRUE(verify_minisign(data, signature, signer.public_key())) << prehashed;
    auto flipped = data;
    flipped[3] ^= 1;
    EXPECT_EQ(verify_minisign(flipped, signature, signer.public_key()).error(), "The signature verification failed");
    EXPECT_EQ(verify_minisign(data, signature, other.public_key()).error(),
              "The signature was created with a different key than the one provided");
  }
}

TEST(Minisign, RefusesTamperedOrMalformedFiles) {
  testing::MinisignSigner signer;
  const std::string data = "x";
  auto file = *base64_decode(signer.sign(data));
  // The trusted comment is covered by the global signature.
  auto tampered = file;
  tampered.replace(tampered.find("timestamp:0"), 11, "timestamp:1");
  EXPECT_EQ(verify_minisign(data, base64_encode(tampered), signer.public_key()).error(), "The signature verification failed");
  // An unknown algorithm tag.
  auto line_start = file.find('\n') + 1;
  auto line = *base64_decode(file.substr(line_start, file.find('\n', line_start) - line_start));
  line[1] = 'X';
  auto unknown = file.substr(0, line_start) + base64_encode(line) + file.substr(file.find('\n', line_start));
  EXPECT_EQ(verify_minisign(data, base64_encode(unknown), signer.public_key()).error(),
            "This signature algorithm is not supported by this implementation");
  EXPECT_EQ(verify_minisign(data, base64_encode("untrusted comment: x\n"), signer.public_key()).error(),
            "Invalid encoding in minisign data");
  EXPECT_EQ(verify_minisign(data, "not base64!", signer.public_key()).error(), "Invalid symbol or padding in base64 text");
  // Non-canonical fill.
  EXPECT_FALSE(base64_decode("YQ="));
  EXPECT_EQ(base64_decode("YQ==").value(), "a");
}

}  // namespace
}  // namespace updater
