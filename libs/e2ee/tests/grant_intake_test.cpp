// Opening a member's grants into key rings, and the source grant of a re-seal.
#include <gtest/gtest.h>

#include "e2ee/grant_intake.hpp"
#include "e2ee/grants.hpp"
#include "fixtures.hpp"

namespace e2ee {
namespace {

using namespace e2ee_test;

constexpr const char* kW1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kW2 = "22222222-2222-4222-8222-222222222222";

// The receiving member's recovery key and the grants another member sealed for it.
struct Intake {
  RecoveryKey recovery = fixed_recovery_key(50);
  std::string public_key = e2ee_member_public_key_text(*e2ee_member_identity(recovery));

  RezavovivWorkspaceKeyGrant grant(const std::string& workspace, const std::string& key_seed, bool active,
                                   const std::string& recipient = kAccountId) const {
    auto key = *e2ee_workspace_key(fixed_recovery_key(), key_seed);
    auto sealed = *e2ee_seal_workspace_key_grant(key, public_key, workspace, recipient);
    return {workspace, sealed.key_id, sealed.ephemeral_public_key, sealed.nonce, sealed.ciphertext, active};
  }
  std::string key_id(const std::string& key_seed) const { return e2ee_workspace_key(fixed_recovery_key(), key_seed)->key_id; }
};

TEST(GrantIntake, OneRingPerSharedWorkspaceWithEarlierKeysInGrantOrder) {
  const Intake in;
  auto rings = open_workspace_key_grants(
      in.recovery, kAccountId, {kW1, kW2},
      {in.grant(kW1, "old-3", false), in.grant(kW2, "same", true), in.grant(kW1, "old-1", false),
       in.grant(kW1, "now", true), in.grant(kW1, "old-2", false), in.grant(kW2, "same-2", false)});
  ASSERT_TRUE(rings) << rings.error();
  ASSERT_EQ(rings->size(), 2u);
  const auto& w1 = rings->at(kW1);
  EXPECT_EQ(w1.current.key_id, in.key_id("now"));
  ASSERT_EQ(w1.earlier.size(), 3u);
  EXPECT_EQ(w1.earlier[0].key_id, in.key_id("old-3"));
  EXPECT_EQ(w1.earlier[1].key_id, in.key_id("old-1"));
  EXPECT_EQ(w1.earlier[2].key_id, in.key_id("old-2"));
  EXPECT_EQ(w1.current.key, e2ee_workspace_key(fixed_recovery_key(), "now")->key);
  EXPECT_EQ(rings->at(kW2).current.key_id, in.key_id("same"));

  EXPECT_TRUE(open_workspace_key_grants(in.recovery, kAccountId, {}, {})->empty());
}

TEST(GrantIntake, GenerationAndAvailabilityTable) {
  const Intake in;
  struct Case {
    const char* what;
    std::set<std::string> shared;
    std::vector<RezavovivWorkspaceKeyGrant> grants;
    std::string error;
  };
  Case cases[] = {
      {"two active", {kW1}, {in.grant(kW1, "a", true), in.grant(kW1, "b", true)}, "workspace E2EE grant generations are invalid"},
      {"a key id twice", {kW1}, {in.grant(kW1, "a", true), in.grant(kW1, "a", false)}, "workspace E2EE grant generations are invalid"},
      {"none active", {kW1}, {in.grant(kW1, "a", false), in.grant(kW1, "b", false)},
       "shared workspace active E2EE key is unavailable"},
      {"no grant", {kW1, kW2}, {in.grant(kW1, "a", true)}, "shared workspace E2EE key is unavailable"},
      {"not shared", {kW1}, {in.grant(kW1, "a", true), in.grant(kW2, "b", true)},
       "workspace E2EE grant targets an unavailable workspace"},
      {"workspace id in another case", {"11111111-1111-4111-8111-11111111111a"},
       {in.grant("11111111-1111-4111-8111-11111111111A", "a", true)}, "workspace E2EE grant targets an unavailable workspace"},
      {"sealed for another account", {kW1}, {in.grant(kW1, "a", true, kOtherAccountId)},
       "the encrypted payload failed authentication"},
      {"opening fails before the repeat counts", {kW1},
       {in.grant(kW1, "a", true), [&] { auto g = in.grant(kW1, "a", false); g.nonce = "x"; return g; }()},
       "the workspace key grant is invalid"},
  };
  for (auto& c : cases) {
    auto rings = open_workspace_key_grants(in.recovery, kAccountId, c.shared, std::move(c.grants));
    ASSERT_FALSE(rings) << c.what;
    EXPECT_EQ(rings.error(), c.error) << c.what;
  }
  // The same key id in two workspaces is no repeat.
  EXPECT_TRUE(open_workspace_key_grants(in.recovery, kAccountId, {kW1, kW2}, {in.grant(kW1, "a", true), in.grant(kW2, "a", true)}));
}

TEST(GrantIntake, SourceGrant) {
  const Intake in;
  auto key = open_source_workspace_key_grant(in.recovery, kAccountId, kW1, in.grant(kW1, "a", true));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id, in.key_id("a"));
  auto upper = in.grant(kW1, "a", true);
  upper.workspace_id = "11111111-1111-4111-8111-11111111111A";
  EXPECT_EQ(open_source_workspace_key_grant(in.recovery, kAccountId, "11111111-1111-4111-8111-11111111111a", upper).error(),
            "workspace E2EE source grant is invalid");
  EXPECT_EQ(open_source_workspace_key_grant(in.recovery, kAccountId, kW1, in.grant(kW1, "a", false)).error(),
            "workspace E2EE source grant is invalid");
  EXPECT_EQ(open_source_workspace_key_grant(in.recovery, kOtherAccountId, kW1, in.grant(kW1, "a", true)).error(),
            "the encrypted payload failed authentication");
}

}  // namespace
}  // namespace e2ee
