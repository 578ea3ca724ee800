// Workspace key grants between two members, the grant context and the failure table.
#include <gtest/gtest.h>

#include "e2ee/base64url.hpp"
#include "e2ee/grants.hpp"
#include "fixtures.hpp"
#include "hex.hpp"

namespace e2ee {
namespace {

using namespace e2ee_test;

struct Member {
  MemberIdentityKey identity;
  std::string public_key;
};
Member member(std::uint8_t seed) {
  auto identity = *e2ee_member_identity(fixed_recovery_key(seed));
  auto public_key = e2ee_member_public_key_text(identity);
  return {std::move(identity), std::move(public_key)};
}

TEST(GrantContext, FramesItsThreeTexts) {
  const auto one = e2ee_grant_context("w", "u", "k");
  ASSERT_EQ(one.size(), 70u);
  EXPECT_EQ(to_hex(std::span(one).first(8)), "0000000000000023");
  const auto canonical = e2ee_grant_context(kWorkspaceId, kAccountId, "HyFJx_ttlnt11dZd9wuhEA");
  ASSERT_EQ(canonical.size(), 161u);
  // Computed independently of this code: the label and the framing are frozen.
  EXPECT_EQ(to_hex(e2ee_hash(canonical)), "ea79619fb3529cddf36f7e74400264d22e774578d92826bb547c2d55711323e1");
}

TEST(Grants, AGrantOpensOnlyForItsRecipientWorkspaceAndKeyId) {
  const auto key = fixed_workspace_key();
  const auto b = member(100);
  auto grant = e2ee_seal_workspace_key_grant(key, b.public_key, kWorkspaceId, kOtherAccountId);
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(grant->key_id, key.key_id);
  EXPECT_EQ(grant->ephemeral_public_key.size(), 43u);
  EXPECT_EQ(grant->nonce.size(), 32u);
  EXPECT_EQ(grant->ciphertext.size(), 64u);
  auto again = e2ee_seal_workspace_key_grant(key, b.public_key, kWorkspaceId, kOtherAccountId);
  EXPECT_NE(again->ephemeral_public_key, grant->ephemeral_public_key);
  EXPECT_NE(again->nonce, grant->nonce);
  EXPECT_NE(again->ciphertext, grant->ciphertext);

  for (const auto* sealed : {&*grant, &*again}) {
    auto opened = e2ee_open_workspace_key_grant(b.identity, kWorkspaceId, kOtherAccountId, *sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->key_id, key.key_id);
    EXPECT_EQ(opened->key, key.key);
  }

  const auto a = member(0);
  auto other_key_id = *grant;
  other_key_id.key_id = e2ee_workspace_key(fixed_recovery_key(), "other")->key_id;
  struct Case {
    const char* what;
    const MemberIdentityKey* identity;
    std::string workspace, user;
    const WorkspaceKeyGrant* grant;
  };
  const Case cases[] = {
      {"another member's identity", &a.identity, kWorkspaceId, kOtherAccountId, &*grant},
      {"another recipient user id", &b.identity, kWorkspaceId, kAccountId, &*grant},
      {"the user id in upper case", &b.identity, kWorkspaceId, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", &*grant},
      {"a leading blank", &b.identity, std::string(" ") + kWorkspaceId, kOtherAccountId, &*grant},
      {"another workspace", &b.identity, "3f2504e0-4f89-11d3-9a0c-0305e82c3302", kOtherAccountId, &*grant},
      {"another key id", &b.identity, kWorkspaceId, kOtherAccountId, &other_key_id},
  };
  for (const auto& c : cases)
    EXPECT_EQ(e2ee_open_workspace_key_grant(*c.identity, c.workspace, c.user, *c.grant).error(),
              E2eeError::AuthenticationFailed)
        << c.what;
}

TEST(Grants, FailureTable) {
  const auto key = fixed_workspace_key();
  const auto b = member(100);
  const auto grant = *e2ee_seal_workspace_key_grant(key, b.public_key, kWorkspaceId, kOtherAccountId);
  const std::string zero_point = base64url_encode(std::vector<std::uint8_t>(32, 0));

  struct SealCase {
    std::string public_key, workspace;
    std::string key_id;
    E2eeError error;
  };
  const SealCase seals[] = {
      {b.public_key + " ", kWorkspaceId, key.key_id, E2eeError::InvalidMemberIdentityKey},
      {b.public_key + "=", kWorkspaceId, key.key_id, E2eeError::InvalidMemberIdentityKey},
      {base64url_encode(std::vector<std::uint8_t>(31, 9)), kWorkspaceId, key.key_id, E2eeError::InvalidMemberIdentityKey},
      {zero_point, kWorkspaceId, key.key_id, E2eeError::InvalidMemberIdentityKey},
      {b.public_key, "  ", key.key_id, E2eeError::InvalidWorkspaceKeyGrant},
      {b.public_key, kWorkspaceId, "", E2eeError::InvalidWorkspaceKeyGrant},
  };
  for (const auto& c : seals) {
    WorkspaceKey sealed_key{c.key_id, key.key.clone()};
    EXPECT_EQ(e2ee_seal_workspace_key_grant(sealed_key, c.public_key, c.workspace, kOtherAccountId).error(), c.error)
        << c.public_key << "|" << c.workspace << "|" << c.key_id;
  }

  auto altered = [&](auto change) {
    auto copy = grant;
    change(copy);
    return copy;
  };
  // A grant whose sealed bytes have another key id than the one it names: authentic, refused.
  WorkspaceKey misnamed{e2ee_workspace_key(fixed_recovery_key(), "other")->key_id, key.key.clone()};
  const auto misnamed_grant = *e2ee_seal_workspace_key_grant(misnamed, b.public_key, kWorkspaceId, kOtherAccountId);
  struct OpenCase {
    const char* what;
    WorkspaceKeyGrant grant;
    std::string workspace;
    E2eeError error;
  };
  const OpenCase opens[] = {
      {"padded ephemeral key", altered([](auto& g) { g.ephemeral_public_key += "="; }), kWorkspaceId,
       E2eeError::InvalidMemberIdentityKey},
      {"'+' in the ephemeral key", altered([](auto& g) { g.ephemeral_public_key[0] = '+'; }), kWorkspaceId,
       E2eeError::InvalidMemberIdentityKey},
      {"bad ephemeral key and nonce", altered([](auto& g) { g.ephemeral_public_key = "a"; g.nonce = "b"; }), kWorkspaceId,
       E2eeError::InvalidMemberIdentityKey},
      {"nonce in white space", altered([](auto& g) { g.nonce = " " + g.nonce; }), kWorkspaceId,
       E2eeError::InvalidWorkspaceKeyGrant},
      {"'/' in the ciphertext", altered([](auto& g) { g.ciphertext[3] = '/'; }), kWorkspaceId,
       E2eeError::InvalidWorkspaceKeyGrant},
      {"all-zero ephemeral key", altered([&](auto& g) { g.ephemeral_public_key = zero_point; }), kWorkspaceId,
       E2eeError::InvalidWorkspaceKeyGrant},
      {"blank workspace id", grant, " ", E2eeError::InvalidWorkspaceKeyGrant},
      {"empty key id", altered([](auto& g) { g.key_id.clear(); }), kWorkspaceId, E2eeError::InvalidWorkspaceKeyGrant},
      {"15-byte ciphertext", altered([](auto& g) { g.ciphertext = base64url_encode(std::vector<std::uint8_t>(15, 1)); }),
       kWorkspaceId, E2eeError::AuthenticationFailed},
      {"misnamed key", misnamed_grant, kWorkspaceId, E2eeError::InvalidWorkspaceKeyGrant},
  };
  for (const auto& c : opens)
    EXPECT_EQ(e2ee_open_workspace_key_grant(b.identity, c.workspace, kOtherAccountId, c.grant).error(), c.error) << c.what;
}

}  // namespace
}  // namespace e2ee
