#include "e2ee/grants.hpp"

#include <array>

#include <base/utf8.hpp>

#include "e2ee/base64url.hpp"
#include "e2ee/labels.hpp"
#include "key_agreement.hpp"
#include "primitives.hpp"

namespace e2ee {

using detail::bytes_of;

std::vector<std::uint8_t> e2ee_grant_context(std::string_view workspace_id, std::string_view recipient_user_id,
                                             std::string_view key_id) {
  std::vector<std::uint8_t> context;
  context.reserve(67 + workspace_id.size() + recipient_user_id.size() + key_id.size());
  detail::append_framed(context, labels::GRANT_CONTEXT_LABEL);
  detail::append_framed(context, workspace_id);
  detail::append_framed(context, recipient_user_id);
  detail::append_framed(context, key_id);
  return context;
}

std::expected<KeyBytes, E2eeError> e2ee_grant_kdf(const KeyBytes& shared_secret, std::string_view workspace_id,
                                                  std::string_view recipient_user_id, std::string_view key_id) {
  if (base::trim_unicode_white_space(workspace_id).empty() || base::trim_unicode_white_space(recipient_user_id).empty() ||
      key_id.empty())
    return std::unexpected(E2eeError::InvalidWorkspaceKeyGrant);
  KeyBytes key;
  if (!detail::hkdf_sha256(bytes_of(labels::GRANT_KDF_LABEL), shared_secret.bytes(),
                           e2ee_grant_context(workspace_id, recipient_user_id, key_id), key.mutable_bytes()))
    return std::unexpected(E2eeError::InvalidWorkspaceKeyGrant);
  return key;
}

std::expected<WorkspaceKeyGrant, E2eeError> e2ee_seal_workspace_key_grant(const WorkspaceKey& key,
                                                                          std::string_view recipient_public_key,
                                                                          std::string_view workspace_id,
                                                                          std::string_view recipient_user_id) {
  auto sent = detail::send_agreement(recipient_public_key, E2eeError::InvalidMemberIdentityKey);
  if (!sent) return std::unexpected(sent.error());
  auto grant_key = e2ee_grant_kdf(sent->shared, workspace_id, recipient_user_id, key.key_id);
  if (!grant_key) return std::unexpected(grant_key.error());
  std::string ciphertext;
  if (!detail::aead_seal(grant_key->bytes(), sent->nonce, key.key.bytes(),
                         e2ee_grant_context(workspace_id, recipient_user_id, key.key_id), ciphertext))
    return std::unexpected(E2eeError::InvalidWorkspaceKeyGrant);
  return WorkspaceKeyGrant{key.key_id, base64url_encode(sent->ephemeral_public), base64url_encode(sent->nonce),
                           base64url_encode(bytes_of(ciphertext))};
}

std::expected<WorkspaceKey, E2eeError> e2ee_open_workspace_key_grant(const MemberIdentityKey& identity,
                                                                     std::string_view workspace_id,
                                                                     std::string_view recipient_user_id,
                                                                     const WorkspaceKeyGrant& grant) {
  auto received = detail::receive_agreement(identity.bytes(), grant.ephemeral_public_key, grant.nonce, grant.ciphertext,
                                            E2eeError::InvalidMemberIdentityKey, E2eeError::InvalidWorkspaceKeyGrant);
  if (!received) return std::unexpected(received.error());
  auto grant_key = e2ee_grant_kdf(received->shared, workspace_id, recipient_user_id, grant.key_id);
  if (!grant_key) return std::unexpected(grant_key.error());
  SecretString plaintext;
  if (!detail::aead_open(grant_key->bytes(), received->nonce, received->ciphertext,
                         e2ee_grant_context(workspace_id, recipient_user_id, grant.key_id), plaintext.buffer()))
    return std::unexpected(E2eeError::AuthenticationFailed);
  if (plaintext.size() != 32) return std::unexpected(E2eeError::InvalidWorkspaceKeyGrant);
  auto key = e2ee_workspace_key_from_bytes(KeyBytes(bytes_of(plaintext.view()).first<32>()));
  if (key.key_id != grant.key_id) return std::unexpected(E2eeError::InvalidWorkspaceKeyGrant);
  return key;
}

}  // namespace e2ee
