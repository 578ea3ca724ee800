#pragma once
// The records the identity, enrollment and key-grant commands exchange with the front end, with
// their JSON forms. Output records are compact objects, keys in table order, absent values null.
// The three input records (E2eeDeviceEnrollmentPackage, WorkspaceE2eeKeyRecipient,
// RezavovivWorkspaceKeyGrant) need every key, refuse a repeated or unknown key and may come as an
// array of their values in table order. Their texts are checked only where they are used.
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>

namespace e2ee {

struct E2eeDeviceIdentity {
  std::string public_key;
};
constexpr auto json_schema(json::tag<E2eeDeviceIdentity>) {
  return json::record<E2eeDeviceIdentity>("E2eeDeviceIdentity",
                                          json::field("publicKey", &E2eeDeviceIdentity::public_key));
}

struct E2eeIdentityStatus {
  bool configured = false;
  std::optional<std::string> key_id;
  std::optional<std::string> member_public_key;
};
constexpr auto json_schema(json::tag<E2eeIdentityStatus>) {
  using S = E2eeIdentityStatus;
  return json::record<S>("E2eeIdentityStatus", json::field("configured", &S::configured),
                         json::field("keyId", &S::key_id), json::field("memberPublicKey", &S::member_public_key));
}

struct E2eeRecoveryKeyIdentity {
  std::string key_id;
};
constexpr auto json_schema(json::tag<E2eeRecoveryKeyIdentity>) {
  return json::record<E2eeRecoveryKeyIdentity>("E2eeRecoveryKeyIdentity",
                                               json::field("keyId", &E2eeRecoveryKeyIdentity::key_id));
}

// The recovery key text sealed to one device: base64url of the sender's ephemeral X25519 public key
// (43 bytes), of the 24-byte nonce (32) and of the ciphertext with its tag (100).
struct E2eeDeviceEnrollmentPackage {
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
};
constexpr auto json_schema(json::tag<E2eeDeviceEnrollmentPackage>) {
  using P = E2eeDeviceEnrollmentPackage;
  return json::record<P>("E2eeDeviceEnrollmentPackage", json::field("ephemeralPublicKey", &P::ephemeral_public_key),
                         json::field("nonce", &P::nonce), json::field("ciphertext", &P::ciphertext))
      .deny_unknown_fields();
}

struct WorkspaceE2eeKeyRecipient {
  std::string user_id;
  std::string public_key;  // the member public key text
};
constexpr auto json_schema(json::tag<WorkspaceE2eeKeyRecipient>) {
  using R = WorkspaceE2eeKeyRecipient;
  return json::record<R>("WorkspaceE2eeKeyRecipient", json::field("userId", &R::user_id),
                         json::field("publicKey", &R::public_key))
      .deny_unknown_fields();
}

struct WorkspaceE2eeKeyGrantUpload {
  std::string user_id;  // canonical UUID text of the recipient
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
};
constexpr auto json_schema(json::tag<WorkspaceE2eeKeyGrantUpload>) {
  using U = WorkspaceE2eeKeyGrantUpload;
  return json::record<U>("WorkspaceE2eeKeyGrantUpload", json::field("userId", &U::user_id),
                         json::field("ephemeralPublicKey", &U::ephemeral_public_key), json::field("nonce", &U::nonce),
                         json::field("ciphertext", &U::ciphertext));
}

struct SealedWorkspaceE2eeKey {
  std::string key_id;
  std::vector<WorkspaceE2eeKeyGrantUpload> grants;
};
constexpr auto json_schema(json::tag<SealedWorkspaceE2eeKey>) {
  using S = SealedWorkspaceE2eeKey;
  return json::record<S>("SealedWorkspaceE2eeKey", json::field("keyId", &S::key_id), json::field("grants", &S::grants));
}

// A grant as the account's server keeps it for the signed-in member.
struct RezavovivWorkspaceKeyGrant {
  std::string workspace_id;
  std::string key_id;
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
  bool is_active = false;
};
constexpr auto json_schema(json::tag<RezavovivWorkspaceKeyGrant>) {
  using G = RezavovivWorkspaceKeyGrant;
  return json::record<G>("RezavovivWorkspaceKeyGrant", json::field("workspaceId", &G::workspace_id),
                         json::field("keyId", &G::key_id), json::field("ephemeralPublicKey", &G::ephemeral_public_key),
                         json::field("nonce", &G::nonce), json::field("ciphertext", &G::ciphertext),
                         json::field("isActive", &G::is_active))
      .deny_unknown_fields();
}

}  // namespace e2ee
