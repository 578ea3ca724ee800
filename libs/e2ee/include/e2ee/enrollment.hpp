#pragma once
// Device enrollment: the recovery key handed from a trusted device to a new device of the account.
// The new device owns a static X25519 device key pair; the trusted device seals the recovery key text
// to its public key with a fresh ephemeral key pair, an HKDF-SHA256 key (salt ENROLLMENT_KDF_LABEL,
// IKM the X25519 shared secret, info the enrollment context) and XChaCha20-Poly1305 under a random
// nonce with the enrollment context as associated data. The context is
// ENROLLMENT_LABEL ‖ 0x00 ‖ account user id ‖ 0x00 ‖ request id, the ids as passed, no lengths.
//
// The recipient's public key arrives unauthenticated (from the front end, which has it from the
// account's server): nothing here proves that it belongs to the new device.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/error.hpp"
#include "e2ee/keys.hpp"
#include "e2ee/records.hpp"
#include "e2ee/secret.hpp"

namespace e2ee {

struct DeviceSecretTag;
// 32 random bytes used as an X25519 private key, one per account on each device.
using DeviceSecret = SecretBytes<32, DeviceSecretTag>;

// Base64url of the device's X25519 public key: 43 bytes.
std::string e2ee_device_public_key_text(const DeviceSecret& secret);
// "corvane-device-key-v1:" and base64url of the secret: 65 bytes, the stored form.
SecretString e2ee_device_key_text(const DeviceSecret& secret);
// Trimmed of Unicode white space, the exact prefix, strict base64url of 32 bytes; otherwise "the
// device enrollment key is invalid".
std::expected<DeviceSecret, E2eeError> e2ee_device_key_text_parse(std::string_view text);

std::vector<std::uint8_t> e2ee_enrollment_context(std::string_view account_user_id, std::string_view request_id);
// "the device enrollment package is invalid" when an id is empty once trimmed.
std::expected<KeyBytes, E2eeError> e2ee_device_enrollment_key(const KeyBytes& shared_secret,
                                                              std::string_view account_user_id,
                                                              std::string_view request_id);

// Seals the recovery key text to the recipient's device public key text (used exactly as received).
// Errors in order: "the device enrollment key is invalid" (not base64url of 32 bytes, or an all-zero
// shared secret), "the device enrollment package is invalid" (a blank id).
std::expected<E2eeDeviceEnrollmentPackage, E2eeError> e2ee_device_enrollment(const RecoveryKey& recovery_key,
                                                                             std::string_view recipient_public_key,
                                                                             std::string_view account_user_id,
                                                                             std::string_view request_id);
// Opens a package with the device secret. Errors in order: "the device enrollment key is invalid"
// (ephemeral key), "the device enrollment package is invalid" (nonce, ciphertext text, all-zero
// shared secret, blank id), "the encrypted payload failed authentication", "the device enrollment
// package is invalid" (plaintext not UTF-8), "the recovery key is invalid" (plaintext not a key text).
std::expected<RecoveryKey, E2eeError> e2ee_device_enrollment_open(const DeviceSecret& secret,
                                                                  std::string_view account_user_id,
                                                                  std::string_view request_id,
                                                                  const E2eeDeviceEnrollmentPackage& package);

}  // namespace e2ee
