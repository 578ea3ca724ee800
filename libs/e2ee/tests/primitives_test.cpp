// Known answers of the primitives as this module calls them, strict base64url, and the secret types.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <set>
#include <sstream>

#include "e2ee/base64url.hpp"
#include "e2ee/labels.hpp"
#include "e2ee/secret.hpp"
#include "hex.hpp"
#include "primitives.hpp"

namespace e2ee {
namespace {

using e2ee_test::counting;
using e2ee_test::from_hex;
using e2ee_test::to_hex;

TEST(Hkdf, Rfc5869TestCases) {
  struct Case {
    std::vector<std::uint8_t> ikm, salt, info;
    std::string okm;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(22, 0x0b), counting(0x00, 13), counting(0xf0, 10),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::vector<std::uint8_t>(22, 0x0b), {}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> okm(c.okm.size() / 2);
    ASSERT_TRUE(detail::hkdf_sha256(c.salt, c.ikm, c.info, okm));
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

std::array<std::uint8_t, 32> bytes32(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  auto bytes = from_hex(hex);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// OpenSSL computes the digests (HMAC from 128 bytes on): on either side of that switch they are
// libsodium's, and the known answers of FIPS 180-2 and RFC 4231 hold for a short input.
TEST(Sha256AndHmac, AgreeWithLibsodiumOnEitherSideOfTheLibrarySwitch) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t size : {0, 1, 64, 127, 128, 129, 4096, 165'000}) {
    std::vector<std::uint8_t> input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<std::uint8_t>(i * 31 + size);
    std::array<std::uint8_t, 32> ours{}, theirs{};
    detail::sha256(input, ours);
    crypto_hash_sha256(theirs.data(), input.data(), input.size());
    EXPECT_EQ(ours, theirs) << "SHA-256 of " << size << " bytes";
    detail::hmac_sha256(key, input, ours);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, input.data(), input.size());
    crypto_auth_hmacsha256_final(&state, theirs.data());
    EXPECT_EQ(ours, theirs) << "HMAC-SHA256 of " << size << " bytes";
  }
  std::array<std::uint8_t, 32> digest{};
  detail::sha256(detail::bytes_of("abc"), digest);
  EXPECT_EQ(to_hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(X25519, Rfc7748VectorsAndTheAllZeroRefusal) {
  struct Case {
    const char *scalar, *point, *result;
  };
  const Case cases[] = {
      // Section 5.2.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Section 6.1: each side's private key with the other's public key.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> out{};
    ASSERT_TRUE(detail::x25519(bytes32(c.scalar), bytes32(c.point), out));
    EXPECT_EQ(to_hex(out), c.result);
  }
  std::array<std::uint8_t, 32> alice_public{};
  detail::x25519_base(bytes32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"), alice_public);
  EXPECT_EQ(to_hex(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

  // A point of small order gives an all-zero secret, which is refused and left zero.
  std::array<std::uint8_t, 32> out{};
  out.fill(0xAA);
  EXPECT_FALSE(detail::x25519(bytes32(cases[0].scalar), std::array<std::uint8_t, 32>{}, out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 32>{}));
}

TEST(XChaCha20Poly1305, DraftVectorA31SealsAndOpens) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const auto key = bytes32("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  std::array<std::uint8_t, 24> nonce{};
  auto nonce_bytes = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const std::string expected =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
      "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
      "8b13b52e"
      "c0875924c1c7987947deafd8780acf49";
  std::string sealed;
  ASSERT_TRUE(detail::aead_seal(key, nonce, detail::bytes_of(plaintext), aad, sealed));
  EXPECT_EQ(to_hex(sealed), expected);

  std::string opened;
  ASSERT_TRUE(detail::aead_open(key, nonce, detail::bytes_of(sealed), aad, opened));
  EXPECT_EQ(opened, plaintext);
  auto other_aad = aad;
  other_aad[0] ^= 1;
  EXPECT_FALSE(detail::aead_open(key, nonce, detail::bytes_of(sealed), other_aad, opened));
  EXPECT_FALSE(detail::aead_open(key, nonce, detail::bytes_of(sealed).first(15), aad, opened));
}

TEST(Base64url, WritesWithoutPaddingAndReadsStrictly) {
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xfb}), "-w");
  EXPECT_EQ(base64url_decode("-_-_"), bytes);
  EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
  for (const char* refused : {"-w==", "-w=", "+/+/", "-_-_ ", " -_-_", "-_\n-_", "-x", "-", "-_-_-", "AB$C", "-_\xec_", "\xe3\x80\x80-_-_"})
    EXPECT_EQ(base64url_decode(refused), std::nullopt) << refused;

  std::array<std::uint8_t, 2> two{};
  EXPECT_TRUE(base64url_decode_exact("-_8", two));
  EXPECT_FALSE(base64url_decode_exact("-_-_", two));  // three bytes
  EXPECT_FALSE(base64url_decode_exact("-w", two));    // one byte
  EXPECT_FALSE(base64url_decode_exact("-_9", two));   // leftover bit set
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{}));    // wiped after a refusal
}

// The table coder for public bytes and the constant-time one for secrets write and read the same texts.
TEST(Base64url, PublicAndSecretCodersAgree) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t length = 0; length <= 66; ++length) {
    bytes.resize(length);
    randombytes_buf(bytes.data(), bytes.size());
    std::string constant_time;
    base64url_encode_into(constant_time, bytes);
    const std::string text = base64url_encode(bytes);
    ASSERT_EQ(text, constant_time) << length;
    EXPECT_EQ(base64url_decode(text), bytes) << length;
    std::vector<std::uint8_t> exact(length);
    EXPECT_TRUE(base64url_decode_exact(text, exact)) << length;
    EXPECT_EQ(exact, bytes) << length;
  }
}

TEST(Secrets, MovesWipeTheSourceAndNothingPrintsTheBytes) {
  SecretBytes<4> a(std::span<const std::uint8_t, 4>(std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  auto copy = a.clone();
  SecretBytes<4> b = std::move(a);
  EXPECT_TRUE(a.is_zero());  // NOLINT(bugprone-use-after-move): a moved-from secret is zero
  EXPECT_EQ(b, copy);
  std::ostringstream printed;
  printed << b << SecretString(std::string(40, 'k'));
  EXPECT_EQ(printed.str(), "SecretBytes<4>(redacted)SecretString(redacted)");

  SecretString text(std::string(40, 'k'));
  SecretString moved = std::move(text);
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.view(), std::string(40, 'k'));
}

TEST(Labels, AreDistinctPrintableAscii) {
  using namespace labels;
  const std::string_view all[] = {PAYLOAD_LABEL,         FIELD_ID_LABEL,        VALUE_TAG_LABEL,  WORKSPACE_KEY_LABEL,
                                  KEY_ID_LABEL,          RECOVERY_KEY_ID_LABEL, MEMBER_IDENTITY_LABEL,
                                  MEMBER_IDENTITY_INFO,  ENROLLMENT_LABEL,      ENROLLMENT_KDF_LABEL,
                                  GRANT_CONTEXT_LABEL,   GRANT_KDF_LABEL,       KEY_TEXT_PREFIX,  DEVICE_KEY_TEXT_PREFIX};
  EXPECT_EQ(std::set<std::string_view>(std::begin(all), std::end(all)).size(), std::size(all));
  for (auto label : all)
    for (char c : label) EXPECT_TRUE(c > 0x20 && c < 0x7f) << label;
}

}  // namespace
}  // namespace e2ee
