#include "e2ee/keys.hpp"

#include <base/utf8.hpp>

#include "e2ee/base64url.hpp"
#include "e2ee/labels.hpp"
#include "primitives.hpp"

namespace e2ee {

using detail::bytes_of;

const WorkspaceKey* WorkspaceKeyRing::find(std::string_view key_id) const {
  if (current.key_id == key_id) return &current;
  for (const auto& key : earlier)
    if (key.key_id == key_id) return &key;
  return nullptr;
}

void e2ee_key_ring_add_previous(WorkspaceKeyRing& ring, WorkspaceKey key) {
  if (ring.find(key.key_id) != nullptr) return;  // `key` wipes itself as it goes
  ring.earlier.push_back(std::move(key));
}

std::expected<KeyBytes, E2eeError> e2ee_random_key() {
  KeyBytes key;
  if (!detail::random_fill(key.mutable_bytes())) return std::unexpected(E2eeError::RandomnessUnavailable);
  return key;
}

SecretString e2ee_key_text(std::span<const std::uint8_t, 32> key) {
  SecretString text;
  text.buffer().reserve(labels::KEY_TEXT_PREFIX.size() + 44);
  text.buffer() += labels::KEY_TEXT_PREFIX;
  base64url_encode_into(text.buffer(), key);
  return text;
}

std::expected<RecoveryKey, E2eeError> e2ee_key_text_parse(std::string_view text) {
  const auto trimmed = base::trim_unicode_white_space(text);
  if (!trimmed.starts_with(labels::KEY_TEXT_PREFIX)) return std::unexpected(E2eeError::InvalidRecoveryKey);
  RecoveryKey key;
  if (!base64url_decode_exact(trimmed.substr(labels::KEY_TEXT_PREFIX.size()), key.mutable_bytes()))
    return std::unexpected(E2eeError::InvalidRecoveryKey);
  return key;
}

std::array<std::uint8_t, 32> e2ee_hash(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  detail::sha256(bytes, digest);
  return digest;
}

namespace {

std::string labelled_key_id(std::string_view label, std::span<const std::uint8_t, 32> key) {
  std::vector<std::uint8_t> input(label.begin(), label.end());
  input.insert(input.end(), key.begin(), key.end());
  auto digest = e2ee_hash(input);
  detail::wipe_memory(input.data(), input.size());
  return base64url_encode(std::span(digest).first(16));
}

}  // namespace

std::string e2ee_key_id(std::span<const std::uint8_t, 32> key) { return labelled_key_id(labels::KEY_ID_LABEL, key); }

std::string e2ee_recovery_key_id(const RecoveryKey& recovery_key) {
  return labelled_key_id(labels::RECOVERY_KEY_ID_LABEL, recovery_key.bytes());
}

std::expected<WorkspaceKey, E2eeError> e2ee_workspace_key(const RecoveryKey& recovery_key, std::string_view workspace_id) {
  const auto trimmed = base::trim_unicode_white_space(workspace_id);
  if (trimmed.empty() || trimmed.size() > 256) return std::unexpected(E2eeError::InvalidWorkspaceId);
  KeyBytes key;
  if (!detail::hkdf_sha256(bytes_of(labels::WORKSPACE_KEY_LABEL), recovery_key.bytes(), bytes_of(trimmed),
                           key.mutable_bytes()))
    return std::unexpected(E2eeError::InvalidWorkspaceId);
  return e2ee_workspace_key_from_bytes(std::move(key));
}

WorkspaceKey e2ee_workspace_key_from_bytes(KeyBytes key) {
  auto key_id = e2ee_key_id(key.bytes());
  return {std::move(key_id), std::move(key)};
}

std::expected<WorkspaceKey, E2eeError> e2ee_workspace_key_generate() {
  auto key = e2ee_random_key();
  if (!key) return std::unexpected(key.error());
  return e2ee_workspace_key_from_bytes(std::move(*key));
}

std::expected<MemberIdentityKey, E2eeError> e2ee_member_identity(const RecoveryKey& recovery_key) {
  MemberIdentityKey identity;
  if (!detail::hkdf_sha256(bytes_of(labels::MEMBER_IDENTITY_LABEL), recovery_key.bytes(),
                           bytes_of(labels::MEMBER_IDENTITY_INFO), identity.mutable_bytes()))
    return std::unexpected(E2eeError::InvalidMemberIdentityKey);
  return identity;
}

std::string e2ee_member_public_key_text(const MemberIdentityKey& identity) {
  std::array<std::uint8_t, 32> public_key{};
  detail::x25519_base(identity.bytes(), public_key);
  return base64url_encode(public_key);
}

}  // namespace e2ee
