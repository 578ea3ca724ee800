// The E2EE commands over an in-memory secret store: identity, enrollment between two devices, workspace
// key sealing, their failure tables, and the serialisation of the read-check-write sequences.
#include <gtest/gtest.h>

#include <map>

#include <async/clock.hpp>
#include <async/task.hpp>
#include <async/testing.hpp>
#include <e2ee/enrollment.hpp>
#include <e2ee/grants.hpp>
#include <e2ee/ids.hpp>

#include "db-plugin/e2ee_commands.hpp"
#include "memory_secrets.hpp"

namespace db_plugin {
namespace {

using namespace e2ee;
using testing::kAccount;
using testing::kKeyText;
using testing::MemorySecrets;

constexpr const char* kMember = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kRequest = "9b2c7d1e-0f4a-4c3b-8e5d-6a7b8c9d0e1f";

template <class T>
T run(async::Task<T> task) {
  return async::testing::run_paused(std::move(task));
}

// The recovery key of kKeyText sealed to `public_key` for kRequest.
std::optional<E2eeDeviceEnrollmentPackage> sealed_for(const std::string& public_key) {
  auto sealed = e2ee_device_enrollment(*e2ee_key_text_parse(kKeyText), public_key, kAccount, kRequest);
  if (!sealed) return std::nullopt;
  return std::move(*sealed);
}

std::string recovery_entry(const std::string& account = kAccount) { return "account:" + account + ":recovery-v1"; }
std::string device_entry(const std::string& account = kAccount) { return "account:" + account + ":device-enrollment-v1"; }

TEST(E2eeIdentityCommands, CreateImportStatusAndInspect) {
  auto secrets = std::make_shared<MemorySecrets>();
  auto first = run(create_e2ee_identity(secrets, kAccount));
  auto second = run(create_e2ee_identity(secrets, kAccount));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 59u);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(secrets->entries.empty());
  EXPECT_FALSE(run(get_e2ee_identity_status(secrets, kAccount))->configured);

  ASSERT_TRUE(run(import_e2ee_identity(secrets, "{0F8FAD5B-D9CB-469F-A165-70867728950E}", std::string("  ") + kKeyText + "\r\n")));
  EXPECT_EQ(secrets->entries.at(recovery_entry()), kKeyText);  // the bare text under the canonical id

  // Every form of the id reads the same entry.
  for (const char* form : {kAccount, "0f8fad5bd9cb469fa16570867728950e", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    auto status = run(get_e2ee_identity_status(secrets, form));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->configured);
    EXPECT_EQ(status->key_id, inspect_e2ee_recovery_key_command(kKeyText)->key_id);
    EXPECT_EQ(status->member_public_key->size(), 43u);
  }
  EXPECT_EQ(run(import_e2ee_identity(secrets, kAccount, kKeyText)).error(), "E2EE recovery key is already configured");
  EXPECT_EQ(run(import_e2ee_identity(secrets, kAccount, "not a key")).error(), "E2EE recovery key is already configured");
  EXPECT_EQ(run(create_e2ee_identity(secrets, kAccount)).error(), "E2EE recovery key is already configured");
}

TEST(E2eeIdentityCommands, FailureTexts) {
  auto secrets = std::make_shared<MemorySecrets>();
  for (const char* account : {"", "not-a-uuid", "00000000-0000-0000-0000-000000000000"}) {
    EXPECT_EQ(run(create_e2ee_identity(secrets, account)).error(), "E2EE account ID is invalid");
    EXPECT_EQ(run(get_e2ee_identity_status(secrets, account)).error(), "E2EE account ID is invalid");
    EXPECT_EQ(run(import_e2ee_identity(secrets, account, kKeyText)).error(), "E2EE account ID is invalid");
  }
  for (const std::string& bad : {std::string(kKeyText) + "=", std::string("CORVANE-E2EE-V1:") + (kKeyText + 16),
                                 std::string(kKeyText).substr(0, 58)}) {
    EXPECT_EQ(run(import_e2ee_identity(secrets, kAccount, bad)).error(), "the recovery key is invalid");
    EXPECT_EQ(inspect_e2ee_recovery_key_command(bad).error(), "the recovery key is invalid");
  }
  EXPECT_TRUE(secrets->entries.empty());

  secrets->entries[recovery_entry()] = "damaged";
  EXPECT_EQ(run(create_e2ee_identity(secrets, kAccount)).error(), "the recovery key is invalid");
  EXPECT_EQ(run(get_e2ee_identity_status(secrets, kAccount)).error(), "the recovery key is invalid");
  EXPECT_EQ(run(import_e2ee_identity(secrets, kAccount, kKeyText)).error(), "the recovery key is invalid");
  EXPECT_EQ(secrets->entries.at(recovery_entry()), "damaged");

  secrets->read_failure = "The keyring is locked";
  EXPECT_EQ(run(get_e2ee_identity_status(secrets, kAccount)).error(), "The keyring is locked");
  secrets->read_failure.reset();
  secrets->reads_hang = true;
  EXPECT_EQ(run(get_e2ee_identity_status(secrets, kAccount)).error(), "E2EE secret read timed out");
  EXPECT_EQ(run(get_or_create_e2ee_device_identity(secrets, kAccount)).error(), "E2EE secret read timed out");
}

// Two imports of different keys for one account (spelled two ways) and an enrollment import, at once.
async::Task<std::vector<bool>> race_imports(std::shared_ptr<MemorySecrets> s, std::string key, std::string other) {
  auto a = async::spawn(import_e2ee_identity(s, kAccount, std::move(key)));
  auto b = async::spawn(import_e2ee_identity(s, "0F8FAD5BD9CB469FA16570867728950E", std::move(other)));
  auto c = async::spawn(import_e2ee_device_enrollment(s, kAccount, kRequest, E2eeDeviceEnrollmentPackage{}));
  std::vector<bool> ok;
  ok.push_back((co_await a.join())->has_value());
  ok.push_back((co_await b.join())->has_value());
  (void)co_await c.join();
  co_return ok;
}

TEST(E2eeIdentityCommands, RacingImportsStoreOneKeyThatOneCallerSawConfirmed) {
  auto secrets = std::make_shared<MemorySecrets>();
  const std::string other_key = e2ee_key_text(e2ee_random_key()->bytes()).reveal_copy();
  auto outcomes = run(race_imports(secrets, kKeyText, other_key));
  EXPECT_NE(outcomes[0], outcomes[1]);
  EXPECT_EQ(secrets->writes, 1);
  EXPECT_EQ(secrets->entries.at(recovery_entry()), outcomes[0] ? std::string(kKeyText) : other_key);
}

// Two devices of one account, each with its own store.
TEST(E2eeEnrollmentCommands, TheRecoveryKeyMovesToTheNewDevice) {
  auto trusted = std::make_shared<MemorySecrets>();
  auto fresh = std::make_shared<MemorySecrets>();
  ASSERT_TRUE(run(import_e2ee_identity(trusted, kAccount, kKeyText)));

  EXPECT_EQ(run(import_e2ee_device_enrollment(fresh, kAccount, kRequest, {})).error(),
            "E2EE device identity is not configured");
  auto device = run(get_or_create_e2ee_device_identity(fresh, kAccount));
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->public_key.size(), 43u);
  EXPECT_EQ(run(get_or_create_e2ee_device_identity(fresh, "0F8FAD5B-D9CB-469F-A165-70867728950E"))->public_key,
            device->public_key);
  EXPECT_NE(run(get_or_create_e2ee_device_identity(fresh, kMember))->public_key, device->public_key);

  // Sealed as the approving computer does (enrollment_approval_test.cpp), for the request's canonical id.
  auto package = sealed_for(device->public_key);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->ciphertext.size(), 100u);
  EXPECT_EQ(run(import_e2ee_device_enrollment(fresh, kAccount, "9b2c7d1e-0f4a-4c3b-8e5d-6a7b8c9d0e10", *package)).error(),
            "the encrypted payload failed authentication");
  auto imported = run(import_e2ee_device_enrollment(fresh, kAccount, kRequest, *package));
  ASSERT_TRUE(imported) << imported.error();
  const auto status = *run(get_e2ee_identity_status(trusted, kAccount));
  EXPECT_EQ(imported->key_id, status.key_id);
  EXPECT_EQ(run(get_e2ee_identity_status(fresh, kAccount))->member_public_key, status.member_public_key);
  EXPECT_EQ(fresh->entries.at(recovery_entry()), kKeyText);
  EXPECT_EQ(run(import_e2ee_device_enrollment(fresh, kAccount, kRequest, *package)).error(),
            "E2EE recovery key is already configured");
}

TEST(E2eeEnrollmentCommands, FailureTable) {
  auto trusted = std::make_shared<MemorySecrets>();
  auto fresh = std::make_shared<MemorySecrets>();
  const auto device = *run(get_or_create_e2ee_device_identity(fresh, kAccount));
  ASSERT_TRUE(run(import_e2ee_identity(trusted, kAccount, kKeyText)));
  const auto package = *sealed_for(device.public_key);

  auto nonce12 = package;
  nonce12.nonce = "AAAAAAAAAAAAAAAA";
  auto other_device = std::make_shared<MemorySecrets>();
  (void)run(get_or_create_e2ee_device_identity(other_device, kAccount));
  struct ImportCase {
    std::shared_ptr<MemorySecrets> secrets;
    std::string account, request;
    E2eeDeviceEnrollmentPackage package;
    std::string error;
  };
  const ImportCase imports[] = {
      {fresh, "nope", kRequest, package, "E2EE account ID is invalid"},
      {fresh, kAccount, "nope", package, "E2EE enrollment request ID is invalid"},
      {trusted, kAccount, kRequest, package, "E2EE recovery key is already configured"},
      {fresh, kAccount, kRequest, nonce12, "the device enrollment package is invalid"},
      {other_device, kAccount, kRequest, package, "the encrypted payload failed authentication"},
  };
  for (const auto& c : imports)
    EXPECT_EQ(run(import_e2ee_device_enrollment(c.secrets, c.account, c.request, c.package)).error(), c.error) << c.error;

  // A damaged device entry is reported on every call and left as it is.
  fresh->entries[device_entry()] = "corvane-device-key-v1:short";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(run(get_or_create_e2ee_device_identity(fresh, kAccount)).error(), "the device enrollment key is invalid");
  EXPECT_EQ(run(import_e2ee_device_enrollment(fresh, kAccount, kRequest, package)).error(),
            "the device enrollment key is invalid");
  EXPECT_EQ(fresh->entries.at(device_entry()), "corvane-device-key-v1:short");
  EXPECT_FALSE(fresh->entries.contains(recovery_entry()));
}

async::Task<std::vector<std::string>> first_device_calls(std::shared_ptr<MemorySecrets> s) {
  std::vector<async::JoinHandle<E2eeResult<E2eeDeviceIdentity>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(async::spawn(get_or_create_e2ee_device_identity(s, std::string(kAccount))));
  std::vector<std::string> out;
  for (auto& call : calls) out.push_back((*co_await call.join())->public_key);
  co_return out;
}

TEST(E2eeEnrollmentCommands, ConcurrentFirstCallsCreateOneDeviceSecret) {
  auto secrets = std::make_shared<MemorySecrets>();
  auto keys = run(first_device_calls(secrets));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(secrets->writes, 1);
}

// A member's identity: its user id, member public key and identity key.
struct Member {
  std::string user_id;
  MemberIdentityKey identity;
  std::string public_key;
};
Member member(const std::string& user_id, std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(seed);
  auto identity = *e2ee_member_identity(RecoveryKey(bytes));
  auto public_key = e2ee_member_public_key_text(identity);
  return {user_id, std::move(identity), std::move(public_key)};
}

std::vector<WorkspaceE2eeKeyRecipient> recipients_of(std::initializer_list<std::pair<std::string, const Member*>> list) {
  std::vector<WorkspaceE2eeKeyRecipient> out;
  for (const auto& [id, m] : list) out.push_back({id, m->public_key});
  return out;
}

TEST(E2eeKeySealing, RotatedKeysOpenForEachRecipient) {
  auto secrets = std::make_shared<MemorySecrets>();
  const auto caller = member(kAccount, 1);
  const auto other = member(kMember, 2);
  auto seal = [&] {
    return run(seal_workspace_e2ee_key_for_recipients(
        secrets, {}, kAccount, "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        recipients_of({{" 6BA7B8109DAD11D180B400C04FD430C8 ", &other}, {kAccount, &caller}}), true, std::nullopt));
  };
  auto sealed = seal();
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->key_id.size(), 22u);
  EXPECT_NE(seal()->key_id, sealed->key_id);
  ASSERT_EQ(sealed->grants.size(), 2u);
  EXPECT_EQ(sealed->grants[0].user_id, kMember);
  EXPECT_EQ(sealed->grants[1].user_id, kAccount);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& m = i == 0 ? other : caller;
    const auto& upload = sealed->grants[i];
    const WorkspaceKeyGrant grant{sealed->key_id, upload.ephemeral_public_key, upload.nonce, upload.ciphertext};
    auto key = e2ee_open_workspace_key_grant(m.identity, kWorkspace, m.user_id, grant);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key_id, sealed->key_id);
    EXPECT_EQ(e2ee_open_workspace_key_grant(m.identity, kWorkspace, i == 0 ? kAccount : kMember, grant).error(),
              E2eeError::AuthenticationFailed);
  }
}

// Without a rotation the key is the one the caller's own active grant opens (with the member identity of
// its stored recovery key), and, where the sync layer holds the workspace's key, only that key: a grant
// that does not open, or holds another key, seals nothing.
TEST(E2eeKeySealing, TheKeyIsTheSourceGrantsAndMustBeTheSyncLayersCurrentOne) {
  auto secrets = std::make_shared<MemorySecrets>();
  const auto caller = member(kAccount, 1);
  const auto current = *e2ee_workspace_key_generate();
  const CurrentWorkspaceKey layer = [&](std::string_view ws) {
    return ws == kWorkspace ? std::optional(current.clone()) : std::nullopt;
  };
  const auto seal = [&](CurrentWorkspaceKey held, std::optional<RezavovivWorkspaceKeyGrant> grant) {
    return run(seal_workspace_e2ee_key_for_recipients(secrets, std::move(held), kAccount, kWorkspace,
                                                      recipients_of({{kAccount, &caller}}), false, std::move(grant)));
  };
  EXPECT_EQ(seal(layer, std::nullopt).error(), "workspace E2EE source grant is invalid");

  ASSERT_TRUE(run(import_e2ee_identity(secrets, kAccount, kKeyText)));
  const auto identity_public = *run(get_e2ee_identity_status(secrets, kAccount))->member_public_key;
  const auto grant_of = [&](const e2ee::WorkspaceKey& key) {
    auto own = *e2ee_seal_workspace_key_grant(key, identity_public, kWorkspace, kAccount);
    return RezavovivWorkspaceKeyGrant{kWorkspace, own.key_id, own.ephemeral_public_key, own.nonce, own.ciphertext, true};
  };
  for (const auto& held : {CurrentWorkspaceKey{}, layer}) {
    auto resealed = seal(held, grant_of(current));
    ASSERT_TRUE(resealed) << resealed.error();
    EXPECT_EQ(resealed->key_id, current.key_id);
  }
  const auto other = *e2ee_workspace_key_generate();
  EXPECT_EQ(seal(layer, grant_of(other)).error(), kSourceGrantNotCurrent);
  auto named_only = grant_of(current);
  named_only.ciphertext = "Y2lwaGVy";
  EXPECT_FALSE(seal(layer, named_only));
}

TEST(E2eeKeySealing, FailureTable) {
  auto secrets = std::make_shared<MemorySecrets>();
  auto stored = std::make_shared<MemorySecrets>();
  stored->entries[recovery_entry()] = kKeyText;
  const auto caller = member(kAccount, 1);
  const auto other = member(kMember, 2);
  const auto current = *e2ee_workspace_key_generate();
  auto own = *e2ee_seal_workspace_key_grant(current, caller.public_key, kWorkspace, kAccount);
  const RezavovivWorkspaceKeyGrant grant{kWorkspace, own.key_id, own.ephemeral_public_key, own.nonce, own.ciphertext, true};
  auto inactive = grant;
  inactive.is_active = false;
  auto upper_workspace = grant;
  upper_workspace.workspace_id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  std::vector<WorkspaceE2eeKeyRecipient> many;
  for (int i = 0; i < 257; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-%012llx", i == 0 ? 0x70867728950eULL : static_cast<unsigned long long>(i));
    many.push_back({id, caller.public_key});
  }
  const auto exactly_256 = std::vector<WorkspaceE2eeKeyRecipient>(many.begin(), many.begin() + 256);

  struct Case {
    const char* what;
    std::shared_ptr<MemorySecrets> secrets;
    std::string account, workspace;
    std::vector<WorkspaceE2eeKeyRecipient> recipients;
    bool rotate;
    std::optional<RezavovivWorkspaceKeyGrant> source;
    std::string error;  // empty: succeeds
  };
  const auto one = recipients_of({{kAccount, &caller}});
  const Case cases[] = {
      {"account", secrets, "nope", kWorkspace, one, true, {}, "E2EE account ID is invalid"},
      {"workspace", secrets, kAccount, "nope", one, true, {}, "E2EE workspace ID is invalid"},
      {"no recipient", secrets, kAccount, kWorkspace, {}, true, {}, "workspace E2EE recipients are invalid"},
      {"257 recipients", secrets, kAccount, kWorkspace, many, true, {}, "workspace E2EE recipients are invalid"},
      {"256 recipients", secrets, kAccount, kWorkspace, exactly_256, true, {}, ""},
      {"no source grant, before the recipients", secrets, kAccount, kWorkspace, recipients_of({{"x", &caller}}), false, {},
       "workspace E2EE source grant is invalid"},
      {"no recovery key", secrets, kAccount, kWorkspace, one, false, grant, "E2EE recovery key is not configured"},
      {"inactive source", stored, kAccount, kWorkspace, one, false, inactive, "workspace E2EE source grant is invalid"},
      {"source of the workspace in upper case", stored, kAccount, kWorkspace, one, false, upper_workspace,
       "workspace E2EE source grant is invalid"},
      {"source sealed to another identity", stored, kAccount, kWorkspace, one, false, grant,
       "the encrypted payload failed authentication"},
      {"recipient not a UUID", secrets, kAccount, kWorkspace, recipients_of({{kAccount, &caller}, {"x", &other}}), true, {},
       "workspace E2EE recipients are invalid"},
      {"one member spelled twice", secrets, kAccount, kWorkspace,
       recipients_of({{kAccount, &caller}, {kMember, &other}, {"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", &other}}), true,
       {}, "workspace E2EE recipients are invalid"},
      {"the caller spelled twice", secrets, kAccount, kWorkspace,
       recipients_of({{kAccount, &caller}, {" 0F8FAD5B-D9CB-469F-A165-70867728950E", &caller}}), true, {},
       "workspace E2EE recipients are invalid"},
      {"without the caller", secrets, kAccount, kWorkspace, recipients_of({{kMember, &other}}), true, {},
       "workspace E2EE recipients are invalid"},
      {"the caller in another form", secrets, kAccount, kWorkspace,
       recipients_of({{"0F8FAD5BD9CB469FA16570867728950E", &caller}}), true, {}, ""},
      {"a bad public key", secrets, kAccount, kWorkspace, {{kAccount, caller.public_key}, {kMember, "AAAA"}}, true, {},
       "the member identity key is invalid"},
  };
  for (const auto& c : cases) {
    auto sealed = run(seal_workspace_e2ee_key_for_recipients(c.secrets, {}, c.account, c.workspace, c.recipients, c.rotate,
                                                             c.source));
    if (c.error.empty()) {
      EXPECT_TRUE(sealed) << c.what << ": " << sealed.error();
    } else {
      ASSERT_FALSE(sealed) << c.what;
      EXPECT_EQ(sealed.error(), c.error) << c.what;
    }
  }
}

TEST(E2eeHelpers, EntryNamesAndActivityDrainTimes) {
  EXPECT_EQ(recovery_entry_name(" 0F8FAD5BD9CB469FA16570867728950E "), recovery_entry());
  EXPECT_EQ(device_enrollment_entry_name("{0f8fad5b-d9cb-469f-a165-70867728950e}"), device_entry());
  EXPECT_EQ(recovery_entry_name("0f8fad5b").error(), "E2EE account ID is invalid");
  for (const auto& [name, seconds] : std::vector<std::pair<std::string, int>>{
           {"capture", 2}, {" capture\t", 2}, {"Capture", 15}, {"", 15}, {"import", 15}})
    EXPECT_EQ(activity_drain_timeout(name), std::chrono::seconds(seconds)) << name;
}

}  // namespace
}  // namespace db_plugin
