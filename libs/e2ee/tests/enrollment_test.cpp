// Device enrollment between two devices of one account, and its failure table.
#include <gtest/gtest.h>

#include "e2ee/base64url.hpp"
#include "e2ee/enrollment.hpp"
#include "fixtures.hpp"
#include "primitives.hpp"

namespace e2ee {
namespace {

using namespace e2ee_test;

constexpr const char* kRequestId = "9b2c7d1e-0f4a-4c3b-8e5d-6a7b8c9d0e1f";

DeviceSecret new_device() {
  auto bytes = e2ee_random_key();
  return DeviceSecret(bytes->bytes());
}

TEST(DeviceEnrollment, ARecoveryKeyReachesTheDeviceItWasSealedFor) {
  const auto recovery = fixed_recovery_key();
  const auto device_b = new_device();
  const auto public_b = e2ee_device_public_key_text(device_b);
  EXPECT_EQ(public_b.size(), 43u);

  auto package = e2ee_device_enrollment(recovery, public_b, kAccountId, kRequestId);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->ephemeral_public_key.size(), 43u);
  EXPECT_EQ(package->nonce.size(), 32u);
  EXPECT_EQ(package->ciphertext.size(), 100u);
  auto again = e2ee_device_enrollment(recovery, public_b, kAccountId, kRequestId);
  EXPECT_NE(again->ephemeral_public_key, package->ephemeral_public_key);
  EXPECT_NE(again->nonce, package->nonce);
  EXPECT_NE(again->ciphertext, package->ciphertext);

  auto opened = e2ee_device_enrollment_open(device_b, kAccountId, kRequestId, *package);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, recovery);

  // Another device, account or request, the ids swapped or padded: the context differs.
  const auto device_c = new_device();
  const std::string padded_account = std::string(" ") + kAccountId;
  struct Case {
    const DeviceSecret* device;
    std::string account, request;
  };
  const Case others[] = {{&device_c, kAccountId, kRequestId},
                         {&device_b, kOtherAccountId, kRequestId},
                         {&device_b, kAccountId, "9b2c7d1e-0f4a-4c3b-8e5d-6a7b8c9d0e10"},
                         {&device_b, kRequestId, kAccountId},
                         {&device_b, padded_account, kRequestId}};
  for (const auto& c : others)
    EXPECT_EQ(e2ee_device_enrollment_open(*c.device, c.account, c.request, *package).error(), E2eeError::AuthenticationFailed)
        << c.account << " " << c.request;
}

TEST(DeviceEnrollment, FailureTable) {
  const auto recovery = fixed_recovery_key();
  const auto device = new_device();
  const auto public_key = e2ee_device_public_key_text(device);
  const auto package = *e2ee_device_enrollment(recovery, public_key, kAccountId, kRequestId);
  const std::string zero_point = base64url_encode(std::vector<std::uint8_t>(32, 0));

  // Sealing: the recipient key is taken exactly as received, and checked before the ids.
  struct SealCase {
    std::string recipient, account;
    E2eeError error;
  };
  const SealCase seals[] = {
      {public_key + " ", kAccountId, E2eeError::InvalidDeviceEnrollmentKey},
      {public_key + "=", kAccountId, E2eeError::InvalidDeviceEnrollmentKey},
      {base64url_encode(std::vector<std::uint8_t>(31, 7)), kAccountId, E2eeError::InvalidDeviceEnrollmentKey},
      {base64url_encode(std::vector<std::uint8_t>(33, 7)), kAccountId, E2eeError::InvalidDeviceEnrollmentKey},
      {zero_point, kAccountId, E2eeError::InvalidDeviceEnrollmentKey},
      {"bad", " \t", E2eeError::InvalidDeviceEnrollmentKey},
      {public_key, " \u3000", E2eeError::InvalidDeviceEnrollmentPackage},
  };
  for (const auto& c : seals)
    EXPECT_EQ(e2ee_device_enrollment(recovery, c.recipient, c.account, kRequestId).error(), c.error) << c.recipient;

  auto altered = [&](auto change) {
    auto copy = package;
    change(copy);
    return copy;
  };
  auto flip = [](std::string text) {
    auto bytes = *base64url_decode(text);
    bytes[5] ^= 0x80;
    return base64url_encode(bytes);
  };
  struct OpenCase {
    const char* what;
    E2eeDeviceEnrollmentPackage package;
    std::string account;
    E2eeError error;
  };
  const OpenCase opens[] = {
      {"padded ephemeral key", altered([](auto& p) { p.ephemeral_public_key += "="; }), kAccountId,
       E2eeError::InvalidDeviceEnrollmentKey},
      {"bad ephemeral key before a bad nonce", altered([](auto& p) { p.ephemeral_public_key = "x"; p.nonce = "y"; }),
       kAccountId, E2eeError::InvalidDeviceEnrollmentKey},
      {"12-byte nonce", altered([](auto& p) { p.nonce = base64url_encode(std::vector<std::uint8_t>(12, 1)); }), kAccountId,
       E2eeError::InvalidDeviceEnrollmentPackage},
      {"ciphertext not base64url", altered([](auto& p) { p.ciphertext = "+" + p.ciphertext.substr(1); }), kAccountId,
       E2eeError::InvalidDeviceEnrollmentPackage},
      {"all-zero ephemeral key", altered([&](auto& p) { p.ephemeral_public_key = zero_point; }), kAccountId,
       E2eeError::InvalidDeviceEnrollmentPackage},
      {"blank account id", package, " ", E2eeError::InvalidDeviceEnrollmentPackage},
      {"15-byte ciphertext", altered([](auto& p) { p.ciphertext = base64url_encode(std::vector<std::uint8_t>(15, 1)); }),
       kAccountId, E2eeError::AuthenticationFailed},
      {"altered ciphertext", altered([&](auto& p) { p.ciphertext = flip(p.ciphertext); }), kAccountId,
       E2eeError::AuthenticationFailed},
      {"altered nonce", altered([&](auto& p) { p.nonce = flip(p.nonce); }), kAccountId, E2eeError::AuthenticationFailed},
      {"altered ephemeral key", altered([&](auto& p) { p.ephemeral_public_key = flip(p.ephemeral_public_key); }), kAccountId,
       E2eeError::AuthenticationFailed},
  };
  for (const auto& c : opens)
    EXPECT_EQ(e2ee_device_enrollment_open(device, c.account, kRequestId, c.package).error(), c.error) << c.what;
}

// A package whose authenticated plaintext is not a recovery key text, sealed by hand.
E2eeDeviceEnrollmentPackage seal_plaintext(const DeviceSecret& device, std::string_view plaintext) {
  const auto ephemeral = new_device();
  std::array<std::uint8_t, 32> device_public{}, ephemeral_public{};
  detail::x25519_base(device.bytes(), device_public);
  detail::x25519_base(ephemeral.bytes(), ephemeral_public);
  KeyBytes shared;
  EXPECT_TRUE(detail::x25519(ephemeral.bytes(), device_public, shared.mutable_bytes()));
  auto key = e2ee_device_enrollment_key(shared, kAccountId, kRequestId);
  std::array<std::uint8_t, 24> nonce{};
  std::string ciphertext;
  EXPECT_TRUE(detail::aead_seal(key->bytes(), nonce, detail::bytes_of(plaintext),
                                e2ee_enrollment_context(kAccountId, kRequestId), ciphertext));
  return {base64url_encode(ephemeral_public), base64url_encode(nonce), base64url_encode(detail::bytes_of(ciphertext))};
}

TEST(DeviceEnrollment, PlaintextMustBeARecoveryKeyText) {
  const auto device = new_device();
  EXPECT_EQ(e2ee_device_enrollment_open(device, kAccountId, kRequestId, seal_plaintext(device, "\xff\xfe")).error(),
            E2eeError::InvalidDeviceEnrollmentPackage);
  EXPECT_EQ(e2ee_device_enrollment_open(device, kAccountId, kRequestId, seal_plaintext(device, "hello")).error(),
            E2eeError::InvalidRecoveryKey);
  auto padded = e2ee_device_enrollment_open(
      device, kAccountId, kRequestId,
      seal_plaintext(device, " corvane-e2ee-v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n"));
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, fixed_recovery_key());
}

TEST(DeviceKeyText, RoundTripsTrimmedAndRefusesOtherPrefixes) {
  const auto device = new_device();
  const auto text = e2ee_device_key_text(device);
  EXPECT_EQ(text.size(), 65u);
  for (const std::string& accepted : {text.reveal_copy(), " " + text.reveal_copy() + "\r\n"})
    EXPECT_EQ(*e2ee_device_key_text_parse(accepted), device);
  const std::string b64 = text.reveal_copy().substr(22);
  for (const std::string& refused : {"CORVANE-DEVICE-KEY-V1:" + b64, "corvane-device-key-v1:" + b64 + "=",
                                     "corvane-e2ee-v1:" + b64, "corvane-device-key-v1:" + b64.substr(1), std::string()})
    EXPECT_EQ(e2ee_device_key_text_parse(refused).error(), E2eeError::InvalidDeviceEnrollmentKey) << refused;
}

}  // namespace
}  // namespace e2ee
