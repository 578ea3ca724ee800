#include "e2ee/enrollment.hpp"

#include <array>

#include <base/utf8.hpp>

#include "e2ee/base64url.hpp"
#include "e2ee/labels.hpp"
#include "key_agreement.hpp"
#include "primitives.hpp"

namespace e2ee {

using detail::bytes_of;

std::string e2ee_device_public_key_text(const DeviceSecret& secret) {
  auto working = secret.clone();
  std::array<std::uint8_t, 32> public_key{};
  detail::x25519_base(working.bytes(), public_key);
  return base64url_encode(public_key);
}

SecretString e2ee_device_key_text(const DeviceSecret& secret) {
  SecretString text;
  text.buffer().reserve(labels::DEVICE_KEY_TEXT_PREFIX.size() + 44);
  text.buffer() += labels::DEVICE_KEY_TEXT_PREFIX;
  base64url_encode_into(text.buffer(), secret.bytes());
  return text;
}

std::expected<DeviceSecret, E2eeError> e2ee_device_key_text_parse(std::string_view text) {
  const auto trimmed = base::trim_unicode_white_space(text);
  if (!trimmed.starts_with(labels::DEVICE_KEY_TEXT_PREFIX))
    return std::unexpected(E2eeError::InvalidDeviceEnrollmentKey);
  DeviceSecret secret;
  if (!base64url_decode_exact(trimmed.substr(labels::DEVICE_KEY_TEXT_PREFIX.size()), secret.mutable_bytes()))
    return std::unexpected(E2eeError::InvalidDeviceEnrollmentKey);
  return secret;
}

std::vector<std::uint8_t> e2ee_enrollment_context(std::string_view account_user_id, std::string_view request_id) {
  std::vector<std::uint8_t> context(labels::ENROLLMENT_LABEL.begin(), labels::ENROLLMENT_LABEL.end());
  context.push_back(0);
  context.insert(context.end(), account_user_id.begin(), account_user_id.end());
  context.push_back(0);
  context.insert(context.end(), request_id.begin(), request_id.end());
  return context;
}

std::expected<KeyBytes, E2eeError> e2ee_device_enrollment_key(const KeyBytes& shared_secret,
                                                              std::string_view account_user_id,
                                                              std::string_view request_id) {
  if (base::trim_unicode_white_space(account_user_id).empty() || base::trim_unicode_white_space(request_id).empty())
    return std::unexpected(E2eeError::InvalidDeviceEnrollmentPackage);
  KeyBytes key;
  if (!detail::hkdf_sha256(bytes_of(labels::ENROLLMENT_KDF_LABEL), shared_secret.bytes(),
                           e2ee_enrollment_context(account_user_id, request_id), key.mutable_bytes()))
    return std::unexpected(E2eeError::InvalidDeviceEnrollmentPackage);
  return key;
}

std::expected<E2eeDeviceEnrollmentPackage, E2eeError> e2ee_device_enrollment(const RecoveryKey& recovery_key,
                                                                             std::string_view recipient_public_key,
                                                                             std::string_view account_user_id,
                                                                             std::string_view request_id) {
  auto sent = detail::send_agreement(recipient_public_key, E2eeError::InvalidDeviceEnrollmentKey);
  if (!sent) return std::unexpected(sent.error());
  auto key = e2ee_device_enrollment_key(sent->shared, account_user_id, request_id);
  if (!key) return std::unexpected(key.error());
  const auto plaintext = e2ee_key_text(recovery_key.bytes());
  std::string ciphertext;
  if (!detail::aead_seal(key->bytes(), sent->nonce, bytes_of(plaintext.view()),
                         e2ee_enrollment_context(account_user_id, request_id), ciphertext))
    return std::unexpected(E2eeError::InvalidDeviceEnrollmentPackage);
  return E2eeDeviceEnrollmentPackage{base64url_encode(sent->ephemeral_public), base64url_encode(sent->nonce),
                                     base64url_encode(bytes_of(ciphertext))};
}

std::expected<RecoveryKey, E2eeError> e2ee_device_enrollment_open(const DeviceSecret& secret,
                                                                  std::string_view account_user_id,
                                                                  std::string_view request_id,
                                                                  const E2eeDeviceEnrollmentPackage& package) {
  auto received = detail::receive_agreement(secret.bytes(), package.ephemeral_public_key, package.nonce,
                                            package.ciphertext, E2eeError::InvalidDeviceEnrollmentKey,
                                            E2eeError::InvalidDeviceEnrollmentPackage);
  if (!received) return std::unexpected(received.error());
  auto key = e2ee_device_enrollment_key(received->shared, account_user_id, request_id);
  if (!key) return std::unexpected(key.error());
  SecretString plaintext;
  if (!detail::aead_open(key->bytes(), received->nonce, received->ciphertext, e2ee_enrollment_context(account_user_id, request_id),
                         plaintext.buffer()))
    return std::unexpected(E2eeError::AuthenticationFailed);
  if (!base::is_valid_utf8(plaintext.view())) return std::unexpected(E2eeError::InvalidDeviceEnrollmentPackage);
  return e2ee_key_text_parse(plaintext.view());
}

}  // namespace e2ee
