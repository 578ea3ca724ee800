// The key hierarchy: golden vectors (computed independently of this code) freeze the labels and the
// derivations; the key-text parser's table.
#include <gtest/gtest.h>

#include "e2ee/keys.hpp"
#include "fixtures.hpp"
#include "hex.hpp"

namespace e2ee {
namespace {

using namespace e2ee_test;

constexpr const char* kKeyText = "corvane-e2ee-v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(KeyHierarchy, GoldenVectors) {
  const auto recovery = fixed_recovery_key();
  EXPECT_EQ(e2ee_key_text(recovery.bytes()).view(), kKeyText);
  EXPECT_EQ(e2ee_recovery_key_id(recovery), "v8n50xG9PzLy6zgdSoiPJA");

  // The workspace id is trimmed of Unicode white space (here a space and U+3000) before derivation.
  auto workspace = e2ee_workspace_key(recovery, std::string(" ") + kWorkspaceId + "\u3000");
  ASSERT_TRUE(workspace);
  EXPECT_EQ(to_hex(workspace->key.bytes()), "78795b5009d2654373a8450d702cc21b2a10a997940437561c210765e4dc22f9");
  EXPECT_EQ(workspace->key_id, "HyFJx_ttlnt11dZd9wuhEA");
  EXPECT_EQ(workspace->key_id, e2ee_key_id(workspace->key.bytes()));

  auto identity = e2ee_member_identity(recovery);
  ASSERT_TRUE(identity);
  EXPECT_EQ(to_hex(identity->bytes()), "0f90a8def574178142efe6b1a9399f187f737b9162e726f2618c7d8041bdeff4");
  EXPECT_EQ(e2ee_member_public_key_text(*identity), "V4irdhQs60xG-0WDB0cJhgCRSQ3lJOwmMQV3Yl0mfUQ");
}

TEST(KeyHierarchy, WorkspaceIdsAreTrimmedTextsOfOneTo256Bytes) {
  const auto recovery = fixed_recovery_key();
  for (const std::string& refused : {std::string(), std::string(" \t\u00a0"), std::string(257, 'w'),
                                     [] { std::string s; for (int i = 0; i < 100; ++i) s += "\u20ac"; return s; }()})
    EXPECT_EQ(e2ee_workspace_key(recovery, refused).error(), E2eeError::InvalidWorkspaceId);
  EXPECT_TRUE(e2ee_workspace_key(recovery, std::string(256, 'w')));
  EXPECT_NE(e2ee_workspace_key(recovery, "ABC")->key_id, e2ee_workspace_key(recovery, "abc")->key_id);
}

TEST(KeyHierarchy, RandomKeysDifferAndNameThemselves) {
  auto a = e2ee_workspace_key_generate();
  auto b = e2ee_workspace_key_generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key_id, b->key_id);
  EXPECT_EQ(a->key_id, e2ee_key_id(a->key.bytes()));
  EXPECT_EQ(a->key_id.size(), 22u);
  EXPECT_NE(std::string("AQgw").find(a->key_id.back()), std::string::npos);
}

TEST(KeyTextParse, AcceptsTheBareTextTrimmedAndRefusesEverythingElse) {
  const std::string base(kKeyText);
  const std::string b64 = base.substr(16);
  for (const std::string& accepted : {base, "  " + base + "\t", base + "\r\n", "\n" + base, "\u00a0" + base + "\u3000"}) {
    auto key = e2ee_key_text_parse(accepted);
    ASSERT_TRUE(key) << accepted;
    EXPECT_EQ(e2ee_key_text(key->bytes()).view(), base);  // the canonical text: surrounding space gone
  }
  const std::string refused[] = {
      "",
      "corvane-e2ee-v1",
      "CORVANE-E2EE-V1:" + b64,
      "corvane-device-key-v1:" + b64,
      b64,
      "corvane-e2ee-v1: " + b64,
      "corvane-e2ee-v1:" + b64.substr(0, 20) + " " + b64.substr(20),
      base + "=",
      "corvane-e2ee-v1:" + b64.substr(0, 42),
      base + "A",
      "corvane-e2ee-v1:" + b64.substr(0, 42) + "B",  // last symbol with a low bit set
      "corvane-e2ee-v1:+" + b64.substr(1),
      "corvane-e2ee-v1:/" + b64.substr(1),
  };
  for (const auto& text : refused) EXPECT_EQ(e2ee_key_text_parse(text).error(), E2eeError::InvalidRecoveryKey) << text;
}

TEST(KeyRing, AddPreviousKeepsOrderAndDropsRepeatedKeyIds) {
  const auto recovery = fixed_recovery_key();
  WorkspaceKeyRing ring{*e2ee_workspace_key(recovery, "a"), {}};
  e2ee_key_ring_add_previous(ring, *e2ee_workspace_key(recovery, "b"));
  e2ee_key_ring_add_previous(ring, *e2ee_workspace_key(recovery, "a"));
  e2ee_key_ring_add_previous(ring, *e2ee_workspace_key(recovery, "c"));
  e2ee_key_ring_add_previous(ring, *e2ee_workspace_key(recovery, "b"));
  ASSERT_EQ(ring.earlier.size(), 2u);
  EXPECT_EQ(ring.earlier[0].key_id, e2ee_workspace_key(recovery, "b")->key_id);
  EXPECT_EQ(ring.earlier[1].key_id, e2ee_workspace_key(recovery, "c")->key_id);
  EXPECT_EQ(ring.find(ring.earlier[1].key_id), &ring.earlier[1]);
  EXPECT_EQ(ring.find("none"), nullptr);
}

TEST(E2eeErrors, MessagesInVariantOrder) {
  const char* messages[] = {"the recovery key is invalid",
                            "the workspace ID is invalid",
                            "the encrypted payload is invalid",
                            "the encrypted payload was created with an unavailable key",
                            "the E2EE writer ID is invalid",
                            "the encrypted payload failed authentication",
                            "cryptographic randomness is unavailable",
                            "the device enrollment key is invalid",
                            "the device enrollment package is invalid",
                            "the member identity key is invalid",
                            "the workspace key grant is invalid"};
  static_assert(std::size(messages) == E2eeError::kKinds);
  for (std::size_t i = 0; i < std::size(messages); ++i)
    EXPECT_EQ(e2ee_error_display(static_cast<E2eeError::Kind>(i)), messages[i]);
}

}  // namespace
}  // namespace e2ee
