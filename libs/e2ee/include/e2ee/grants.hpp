#pragma once
// Workspace key grants: a workspace key sealed to another member's X25519 member public key with a
// fresh ephemeral key pair, an HKDF-SHA256 grant key (salt GRANT_KDF_LABEL, IKM the shared secret,
// info the grant context) and XChaCha20-Poly1305 with the grant context as associated data. The grant
// context binds a grant to one workspace id, one recipient user id and one key id (texts as passed):
//   frame(GRANT_CONTEXT_LABEL) ‖ frame(workspace id) ‖ frame(recipient user id) ‖ frame(key id)
// each frame an unsigned 64-bit big-endian length and the bytes: 67 + Lw + Lu + Lk bytes (161 for
// canonical ids and a 22-byte key id). Opening checks that the opened key has the grant's key id.
//
// The recipient's public key arrives unauthenticated (from the front end, which has it from the
// account's server): nothing here proves that it belongs to the member named.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/error.hpp"
#include "e2ee/keys.hpp"

namespace e2ee {

struct WorkspaceKeyGrant {
  std::string key_id;
  std::string ephemeral_public_key;  // base64url of 32 bytes: 43
  std::string nonce;                 // base64url of 24 bytes: 32
  std::string ciphertext;            // base64url of the 32 key bytes and the tag: 64
};

std::vector<std::uint8_t> e2ee_grant_context(std::string_view workspace_id, std::string_view recipient_user_id,
                                             std::string_view key_id);
// "the workspace key grant is invalid" when the workspace id or the user id is blank once trimmed, or
// the key id empty.
std::expected<KeyBytes, E2eeError> e2ee_grant_kdf(const KeyBytes& shared_secret, std::string_view workspace_id,
                                                  std::string_view recipient_user_id, std::string_view key_id);

// Seals `key` for the recipient's member public key text (used exactly as passed). Errors: "the member
// identity key is invalid" (not base64url of 32 bytes, or an all-zero shared secret), then those of
// e2ee_grant_kdf.
std::expected<WorkspaceKeyGrant, E2eeError> e2ee_seal_workspace_key_grant(const WorkspaceKey& key,
                                                                          std::string_view recipient_public_key,
                                                                          std::string_view workspace_id,
                                                                          std::string_view recipient_user_id);
// Opens a grant with the opener's member identity and its own user id as the sealer passed it.
// Errors in order: "the member identity key is invalid" (ephemeral key), "the workspace key grant is
// invalid" (nonce, ciphertext text, all-zero shared secret, blank ids), "the encrypted payload failed
// authentication", "the workspace key grant is invalid" (not 32 bytes, or another key id).
std::expected<WorkspaceKey, E2eeError> e2ee_open_workspace_key_grant(const MemberIdentityKey& identity,
                                                                     std::string_view workspace_id,
                                                                     std::string_view recipient_user_id,
                                                                     const WorkspaceKeyGrant& grant);

}  // namespace e2ee
