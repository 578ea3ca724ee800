// The back end's step that gives a shared workspace's members its key: the decision from this account's
// grants, the server's recipients and the pins, and the step against a fake server that lists the
// recipients (with a key of its own for this account) and takes the sealed key.
#include <gtest/gtest.h>

#include <async/runtime.hpp>
#include <e2ee/grants.hpp>
#include <e2ee/ids.hpp>
#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>
#include <test-support/loopback_http.hpp>

#include "db-plugin/workspace_key_sharing.hpp"
#include "memory_secrets.hpp"

namespace db_plugin {
namespace {

using e2ee::RezavovivWorkspaceKeyGrant;
using testing::kAccount;
using testing::kKeyText;
using testing::MemorySecrets;

constexpr const char* kMember = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr const char* kNoKeyYet = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f60";
constexpr const char* kShared = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr const char* kOwnKey = "own-member-key";

RezavovivWorkspaceKeyGrant grant(std::string workspace, std::string key_id, bool active = true) {
  return {std::move(workspace), std::move(key_id), "e", "n", "c", active};
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(WorkspaceKeySharing, TheDecisionTrustsOnlyThisComputersOwnKeyAndThePinnedMemberKeys) {
  const auto current = grant(upper(kShared), "k1");
  using Recipients = std::vector<WorkspaceRecipient>;
  using Sealed = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<RezavovivWorkspaceKeyGrant> grants;
    Recipients recipients;
    MemberPins pins;
    bool seal;
    bool rotate;
    Sealed sealed;    // user id and key, in order: this account and the pinned members
    Sealed unpinned;  // members new to this computer, sealed to only once the user confirms each
    std::vector<std::string> changed;
  };
  const std::vector<Case> cases{
      {"every member holding the current key (one without a member key cannot)",
       {current},
       {{kAccount, "server-says", {"k1"}}, {kMember, "m", {"k0", "k1"}}, {kNoKeyYet, std::nullopt, {}}},
       {}, false, false, {}, {}, {}},
      {"a new member: the current key from this account's own grant, the member once confirmed",
       {grant(kShared, "k0", false), current},
       {{kAccount, "server-says", {"k1"}}, {kMember, "m", {}}, {kNoKeyYet, std::nullopt, {}}},
       {}, true, false, {{kAccount, kOwnKey}}, {{kMember, "m"}}, {}},
      {"no active grant of this account: a new key",
       {grant(kShared, "k0", false), grant("another", "k9")},
       {{kMember, "m", {"k0"}}},
       {}, true, true, {{kAccount, kOwnKey}}, {{kMember, "m"}}, {}},
      {"this account listed with another key and without the current one: sealed to its own key; the server "
       "saying a new member holds the key does not make it trusted",
       {current},
       {{upper(kAccount), "substituted", {}}, {kMember, "m", {"k1"}}},
       {}, true, false, {{kAccount, kOwnKey}}, {{kMember, "m"}}, {}},
      {"a member whose key is not the one pinned is left out and named",
       {current},
       {{kAccount, "x", {"k1"}}, {kMember, "swapped", {}}, {kNoKeyYet, "n", {}}},
       {{kMember, "m"}, {kNoKeyYet, "n"}}, true, false, {{kAccount, kOwnKey}, {kNoKeyYet, "n"}}, {}, {kMember}},
      {"only a member with a swapped key lacks the current key",
       {current},
       {{kAccount, "x", {"k1"}}, {kMember, "swapped", {}}},
       {{kMember, "m"}}, false, false, {}, {}, {kMember}},
  };
  for (const auto& c : cases) {
    const auto decision = decide_workspace_key(kAccount, kOwnKey, kShared, c.grants, c.recipients, c.pins);
    EXPECT_EQ(decision.seal, c.seal) << c.name;
    EXPECT_EQ(decision.rotate, c.rotate) << c.name;
    Sealed sealed;
    for (const auto& r : decision.recipients) sealed.emplace_back(r.user_id, r.public_key);
    EXPECT_EQ(sealed, c.sealed) << c.name;
    Sealed unpinned;
    for (const auto& r : decision.unpinned) unpinned.emplace_back(r.user_id, r.public_key);
    EXPECT_EQ(unpinned, c.unpinned) << c.name;
    EXPECT_EQ(decision.changed, c.changed) << c.name;
    EXPECT_EQ(decision.source_grant.has_value(), c.seal && !c.rotate) << c.name;
  }
}

struct MemberKey {
  e2ee::MemberIdentityKey identity;
  std::string public_key;
};
MemberKey member_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(seed);
  auto identity = *e2ee::e2ee_member_identity(e2ee::RecoveryKey(bytes));
  auto text = e2ee::e2ee_member_public_key_text(identity);
  return {std::move(identity), std::move(text)};
}

// Pins in memory, as the database row keeps them.
struct Pins {
  MemberPins held;
  MemberPinStore store() {
    return {[this]() -> async::Task<E2eeResult<MemberPins>> { co_return held; },
            [this](MemberPins keys) -> async::Task<E2eeResult<void>> {
              for (auto& [user, key] : keys) held.emplace(user, key);
              co_return E2eeResult<void>{};
            }};
  }
};

// The user's answer to each dialog, and what they were shown.
struct User {
  host::QuestionAnswer answer = host::QuestionAnswer::approved;
  std::vector<host::UserQuestion> asked;
  host::AskUser ask() {
    return [this](host::UserQuestion question) -> async::Task<host::QuestionAnswer> {
      asked.push_back(std::move(question));
      co_return answer;
    };
  }
};

TEST(WorkspaceKeySharing, SealsToTheServersMembersAndThisComputersOwnKeyAndPutsTheKeyItself) {
  const auto member = member_key(7);
  std::string config = R"({"mode":"replica","workspaceKeyGrants":[]})";
  test_support::LoopbackHttpServer server({}, [&](const test_support::RecordedRequest& request) {
    if (request.target == std::string("/sync/e2ee/workspaces/") + kShared + "/recipients") {
      const nlohmann::json list = {
          {{"userId", kAccount}, {"publicKey", member_key(9).public_key}, {"grantedKeyIds", nlohmann::json::array()}},
          {{"userId", kMember}, {"publicKey", member.public_key}, {"grantedKeyIds", nlohmann::json::array()}},
          {{"userId", kNoKeyYet}, {"publicKey", nullptr}, {"grantedKeyIds", nlohmann::json::array()}}};
      return test_support::FakeReply{.status = 200, .body = list.dump()};
    }
    if (request.target == "/sync/config") return test_support::FakeReply{.status = 200, .body = config};
    if (request.method == "PUT") return test_support::FakeReply{.status = 200, .body = "{}"};
    return test_support::FakeReply{.status = 404};
  });
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  auto secrets = std::make_shared<MemorySecrets>();
  ASSERT_TRUE(runtime.block_on(import_e2ee_identity(secrets, kAccount, kKeyText)));
  const auto own = *e2ee::e2ee_member_identity(*e2ee::e2ee_key_text_parse(kKeyText));
  Pins pins;
  User user;
  const auto share = [&](std::optional<RelayAccess> access, std::shared_ptr<MemorySecrets> store) {
    WorkspaceKeySharing parts{store, std::move(access), {}, pins.store(), user.ask()};
    return runtime.block_on(share_workspace_e2ee_key(std::move(parts), kAccount, kShared));
  };
  const RelayAccess access{server.url(), "tok", true};

  auto shared = share(access, secrets);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_TRUE(shared->updated);
  EXPECT_TRUE(shared->changed.empty());
  EXPECT_TRUE(shared->unconfirmed.empty());
  // The member was new to this computer: the user was shown it, with its key's first characters.
  ASSERT_EQ(user.asked.size(), 1u);
  EXPECT_NE(user.asked[0].message.find(kMember), std::string::npos) << user.asked[0].message;
  EXPECT_NE(user.asked[0].message.find(member.public_key.substr(0, 8)), std::string::npos);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, std::string("/sync/e2ee/workspaces/") + kShared + "/key");
  const auto sealed = json::from_text<e2ee::SealedWorkspaceE2eeKey>(requests[2].body);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->grants.size(), 2u);
  // A new key (no grant of this account), this account's grant sealed to the key derived here.
  const std::pair<const e2ee::MemberIdentityKey*, const char*> opens[] = {{&own, kAccount}, {&member.identity, kMember}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& upload = sealed->grants[i];
    EXPECT_EQ(upload.user_id, opens[i].second);
    const e2ee::WorkspaceKeyGrant grant{sealed->key_id, upload.ephemeral_public_key, upload.nonce, upload.ciphertext};
    auto key = e2ee::e2ee_open_workspace_key_grant(*opens[i].first, kShared, opens[i].second, grant);
    ASSERT_TRUE(key) << i;
    EXPECT_EQ(key->key_id, sealed->key_id);
  }
  EXPECT_EQ(pins.held, (MemberPins{{kMember, member.public_key}}));

  // With this account's grant listed and a member lacking its key, the key is the one the sync layer
  // holds for the workspace, not a new one.
  const auto current = *e2ee::e2ee_workspace_key_generate();
  auto own_grant = *e2ee::e2ee_seal_workspace_key_grant(current, e2ee::e2ee_member_public_key_text(own), kShared, kAccount);
  config = nlohmann::json{{"workspaceKeyGrants",
                           {{{"workspaceId", kShared}, {"keyId", own_grant.key_id},
                             {"ephemeralPublicKey", own_grant.ephemeral_public_key}, {"nonce", own_grant.nonce},
                             {"ciphertext", own_grant.ciphertext}, {"isActive", true}}}}}
               .dump();
  WorkspaceKeySharing held{secrets, access,
                           [&](std::string_view id) { return id == kShared ? std::optional(current.clone()) : std::nullopt; },
                           pins.store(), user.ask()};
  auto again = runtime.block_on(share_workspace_e2ee_key(std::move(held), kAccount, kShared));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->updated);
  const auto resealed = json::from_text<e2ee::SealedWorkspaceE2eeKey>(server.requests().back().body);
  ASSERT_TRUE(resealed);
  EXPECT_EQ(resealed->key_id, current.key_id);
  EXPECT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(user.asked.size(), 1u) << "a pinned member is not asked about again";

  // Nothing is asked of a server that is not set up, nor sealed without the recovery key here.
  EXPECT_EQ(share(std::nullopt, secrets).error(),
            "Enter your relay's address and account token in Settings > Sync before giving workspace keys.");
  EXPECT_EQ(share(RelayAccess{server.url(), "", true}, secrets).error(),
            "Sign in to your account in Settings > Account before giving workspace keys.");
  EXPECT_EQ(share(access, std::make_shared<MemorySecrets>()).error(),
            "This computer does not hold the account's recovery key, so it cannot share workspace keys.");
  EXPECT_EQ(server.requests().size(), 6u);
}

// The set-up record's grants of this account as a server lists them.
std::string config_with(const std::vector<nlohmann::json>& grants) {
  return nlohmann::json{{"mode", "replica"}, {"workspaceKeyGrants", grants}}.dump();
}
nlohmann::json grant_entry(const e2ee::WorkspaceKeyGrant& grant) {
  return {{"workspaceId", kShared}, {"keyId", grant.key_id}, {"ephemeralPublicKey", grant.ephemeral_public_key},
          {"nonce", grant.nonce}, {"ciphertext", grant.ciphertext}, {"isActive", true}};
}

// A server of a page's own, listing a member new to this computer under the page's key, and this
// account's grant as the page writes it: the member gets nothing unless the user confirms it, and a grant
// that is not of the key this computer syncs the workspace with gives nothing to seal.
TEST(WorkspaceKeySharing, APageServersNewMemberAndGrantsGetNoKeyWithoutTheUser) {
  const auto page = member_key(5);
  std::string config;
  std::vector<std::string> puts;
  test_support::LoopbackHttpServer server({}, [&](const test_support::RecordedRequest& request) {
    if (request.target == std::string("/sync/e2ee/workspaces/") + kShared + "/recipients") {
      const nlohmann::json list = {
          {{"userId", kMember}, {"publicKey", page.public_key}, {"grantedKeyIds", nlohmann::json::array()}}};
      return test_support::FakeReply{.status = 200, .body = list.dump()};
    }
    if (request.target == "/sync/config") return test_support::FakeReply{.status = 200, .body = config};
    if (request.method == "PUT") {
      puts.push_back(request.body);
      return test_support::FakeReply{.status = 200, .body = "{}"};
    }
    return test_support::FakeReply{.status = 404};
  });
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  auto secrets = std::make_shared<MemorySecrets>();
  ASSERT_TRUE(runtime.block_on(import_e2ee_identity(secrets, kAccount, kKeyText)));
  const auto own = e2ee::e2ee_member_public_key_text(*e2ee::e2ee_member_identity(*e2ee::e2ee_key_text_parse(kKeyText)));
  const auto current = *e2ee::e2ee_workspace_key_generate();
  Pins pins;
  User user;
  const auto share = [&] {
    WorkspaceKeySharing parts{secrets, RelayAccess{server.url(), "tok", false},
                              [&](std::string_view id) { return id == kShared ? std::optional(current.clone()) : std::nullopt; },
                              pins.store(), user.ask()};
    return runtime.block_on(share_workspace_e2ee_key(std::move(parts), kAccount, kShared));
  };

  // This account's true grant: the page's member is shown to the user, who declines (or cannot be asked).
  config = config_with({grant_entry(*e2ee::e2ee_seal_workspace_key_grant(current, own, kShared, kAccount))});
  for (const auto answer : {host::QuestionAnswer::declined, host::QuestionAnswer::busy, host::QuestionAnswer::cannot_ask}) {
    user.answer = answer;
    auto shared = share();
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(shared->unconfirmed, std::vector<std::string>{kMember});
    const auto sealed = json::from_text<e2ee::SealedWorkspaceE2eeKey>(puts.back());
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->grants.size(), 1u);
    EXPECT_EQ(sealed->grants[0].user_id, kAccount);
  }
  EXPECT_EQ(user.asked.size(), 3u);
  EXPECT_TRUE(pins.held.empty());

  // Grants that only name the workspace, or hold another key sealed to this account's public member key
  // (anyone can make one): nothing is sealed, even with the member confirmed.
  user.answer = host::QuestionAnswer::approved;
  const auto other = *e2ee::e2ee_workspace_key_generate();
  const struct {
    const char* name;
    nlohmann::json grant;
    std::optional<std::string> error;  // none: any text
  } grants[] = {
      {"a grant naming the workspace and the current key id only",
       {{"workspaceId", kShared}, {"keyId", current.key_id}, {"ephemeralPublicKey", own}, {"nonce", "bm9uY2U"},
        {"ciphertext", "Y2lwaGVy"}, {"isActive", true}},
       std::nullopt},
      {"a grant of another key", grant_entry(*e2ee::e2ee_seal_workspace_key_grant(other, own, kShared, kAccount)),
       kSourceGrantNotCurrent},
  };
  const auto before = puts.size();
  for (const auto& c : grants) {
    config = config_with({c.grant});
    auto shared = share();
    ASSERT_FALSE(shared) << c.name;
    if (c.error) {
      EXPECT_EQ(shared.error(), *c.error) << c.name;
    }
  }
  EXPECT_EQ(puts.size(), before);
  EXPECT_TRUE(pins.held.empty());
}

}  // namespace
}  // namespace db_plugin
