#pragma once
// The key hierarchy of an account: the recovery key (its root secret, shown to the user as a key text),
// the workspace keys derived from it or drawn at random, the key ids that name keys without revealing
// them, and the account's X25519 member identity.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/error.hpp"
#include "e2ee/secret.hpp"

namespace e2ee {

struct RecoveryKeyTag;
struct MemberIdentityTag;
// The account's 32-byte root secret.
using RecoveryKey = SecretBytes<32, RecoveryKeyTag>;
// An X25519 private key exactly as derived (not clamped; X25519 clamps it at each use).
using MemberIdentityKey = SecretBytes<32, MemberIdentityTag>;
using KeyBytes = SecretBytes<32>;

// The key of one workspace: 32 bytes and their 22-byte key id.
struct WorkspaceKey {
  std::string key_id;
  KeyBytes key;

  WorkspaceKey clone() const { return {key_id, key.clone()}; }
};

// The keys of one workspace: the current one, which seals, and earlier ones, which still open the
// records sealed under them (found by key id, in their stored order). A ring moves, never copies.
struct WorkspaceKeyRing {
  WorkspaceKey current;
  std::vector<WorkspaceKey> earlier;

  // The key with this key id, the current key first; null when none has it.
  const WorkspaceKey* find(std::string_view key_id) const;
};

// Appends `key` to the earlier keys unless the current key or an earlier one has its key id (the
// key is then dropped and wiped).
void e2ee_key_ring_add_previous(WorkspaceKeyRing& ring, WorkspaceKey key);

// 32 bytes from the operating system's random source; "cryptographic randomness is unavailable" only
// when the crypto library cannot start.
std::expected<KeyBytes, E2eeError> e2ee_random_key();

// "corvane-e2ee-v1:" and the base64url text of the 32 bytes: 59 bytes.
SecretString e2ee_key_text(std::span<const std::uint8_t, 32> key);
// The key text trimmed of Unicode white space at both ends, its exact prefix, then strict base64url
// of exactly 32 bytes; any other text: "the recovery key is invalid".
std::expected<RecoveryKey, E2eeError> e2ee_key_text_parse(std::string_view text);

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> e2ee_hash(std::span<const std::uint8_t> bytes);
// Base64url of the first 16 bytes of SHA-256(KEY_ID_LABEL ‖ key): 22 bytes.
std::string e2ee_key_id(std::span<const std::uint8_t, 32> key);
// Base64url of the first 16 bytes of SHA-256(RECOVERY_KEY_ID_LABEL ‖ recovery key): 22 bytes.
std::string e2ee_recovery_key_id(const RecoveryKey& recovery_key);

// HKDF-SHA256 (salt WORKSPACE_KEY_LABEL, IKM the recovery key, info the workspace id trimmed of
// Unicode white space, which must then be 1 to 256 bytes, else "the workspace ID is invalid").
std::expected<WorkspaceKey, E2eeError> e2ee_workspace_key(const RecoveryKey& recovery_key, std::string_view workspace_id);
WorkspaceKey e2ee_workspace_key_from_bytes(KeyBytes key);
// A workspace key of 32 fresh random bytes (rotation).
std::expected<WorkspaceKey, E2eeError> e2ee_workspace_key_generate();

// HKDF-SHA256 (salt MEMBER_IDENTITY_LABEL, IKM the recovery key, info MEMBER_IDENTITY_INFO).
std::expected<MemberIdentityKey, E2eeError> e2ee_member_identity(const RecoveryKey& recovery_key);
// Base64url of the X25519 public key of the member identity: 43 bytes.
std::string e2ee_member_public_key_text(const MemberIdentityKey& identity);

}  // namespace e2ee
