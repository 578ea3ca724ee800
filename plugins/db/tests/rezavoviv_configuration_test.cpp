// The configuration commands' frame: the preparation's checks (recovery key, projection, grants,
// witness settings) before anything changes, and the body's race against newer configurations and
// activities, with the outcome kept for the status.
#include "db-plugin/rezavoviv_configuration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <e2ee/grants.hpp>

#include "async/testing.hpp"
#include "memory_secrets.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;
using e2ee::RezavovivWorkspaceKeyGrant;
using testing::kAccount;
using testing::kKeyText;
using testing::MemorySecrets;

constexpr const char* kShared = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kOtherShared = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kMissingKey = "end-to-end encryption recovery key setup is required before sync can start";

std::shared_ptr<MemorySecrets> secrets_with_key() {
  auto secrets = std::make_shared<MemorySecrets>();
  secrets->entries[std::string("account:") + kAccount + ":recovery-v1"] = kKeyText;
  return secrets;
}

RezavovivWorkspaceProjectionEntry entry(std::string id, std::string kind, std::string role) {
  return {id, kAccount, kind, "", "m-" + id, role, "t0", "t1", "t0", "t1"};
}

RezavovivWorkspaceProjection projection_with_shared(std::vector<std::string> shared) {
  RezavovivWorkspaceProjection p{kAccount, kAccount, {entry(kAccount, "personal", "owner")}};
  for (auto& id : shared) p.workspaces.push_back(entry(id, "shared", "member"));
  return p;
}

// A grant of `key` sealed to the account's member identity (from the stored recovery key).
RezavovivWorkspaceKeyGrant grant_of(const e2ee::WorkspaceKey& key, std::string workspace, bool active) {
  auto secrets = secrets_with_key();
  auto status = async::testing::run_paused(get_e2ee_identity_status(secrets, kAccount));
  auto sealed = *e2ee::e2ee_seal_workspace_key_grant(key, *status->member_public_key, workspace, kAccount);
  return {workspace, sealed.key_id, sealed.ephemeral_public_key, sealed.nonce, sealed.ciphertext, active};
}

RezavovivConfigurationInputs inputs_for(std::optional<RezavovivWorkspaceProjection> projection,
                                        std::vector<RezavovivWorkspaceKeyGrant> grants,
                                        std::string endpoint = std::string("https://witness.example/v1/") + kAccount) {
  return {kAccount, {std::move(endpoint), "bearer-1"}, std::move(projection), std::move(grants)};
}

std::string prepared_text(const DbResult<PreparedRezavovivConfiguration>& prepared) {
  if (!prepared) return prepared.error().to_string();
  std::string rings;
  for (const auto& [id, ring] : prepared->keyring) rings += (rings.empty() ? "" : ",") + id + "/" + std::to_string(ring.earlier.size());
  return "prepared [" + rings + "]";
}

TEST(RezavovivConfigurationTest, PreparationRefusesBadAccountsKeysGrantsAndWitnessesBeforeAnythingRuns) {
  const auto k1 = *e2ee::e2ee_workspace_key_generate();
  const auto k2 = *e2ee::e2ee_workspace_key_generate();
  const auto active1 = grant_of(k1, kShared, true);
  const auto inactive1 = grant_of(k1, kShared, false);
  const auto inactive2 = grant_of(k2, kShared, false);
  const auto active2 = grant_of(k2, kShared, true);
  auto bad_projection = projection_with_shared({kShared});
  bad_projection.workspaces[0].role = "member";
  struct Case {
    std::string name;
    RezavovivConfigurationInputs inputs;
    std::string outcome;
    bool stored_key = true;
  };
  const std::string base = std::string("/v1/") + kAccount;
  std::vector<Case> cases;
  cases.push_back({"nothing to open", inputs_for(std::nullopt, {}), "prepared []"});
  cases.push_back({"one active and an earlier key", inputs_for(projection_with_shared({kShared}), {inactive2, active1}),
                   std::string("prepared [") + kShared + "/1]"});
  cases.push_back({"a grant without a projection", inputs_for(std::nullopt, {active1}),
                   "workspace E2EE grant targets an unavailable workspace"});
  cases.push_back({"a shared workspace without a grant", inputs_for(projection_with_shared({kShared, kOtherShared}), {active1}),
                   "shared workspace E2EE key is unavailable"});
  cases.push_back({"only inactive grants", inputs_for(projection_with_shared({kShared}), {inactive1, inactive2}),
                   "shared workspace active E2EE key is unavailable"});
  cases.push_back({"one key id twice", inputs_for(projection_with_shared({kShared}), {inactive1, inactive1}),
                   "workspace E2EE grant generations are invalid"});
  cases.push_back({"two active keys", inputs_for(projection_with_shared({kShared}), {active1, active2}),
                   "workspace E2EE grant generations are invalid"});
  cases.push_back({"no recovery key", inputs_for(std::nullopt, {}), kMissingKey, false});
  cases.push_back({"an account that is no UUID",
                   {"not-a-uuid", {std::string("https://witness.example/v1/") + kAccount, "bearer-1"}, std::nullopt, {}},
                   "E2EE account ID is invalid"});
  cases.push_back({"a projection without its owner", inputs_for(bad_projection, {active1}),
                   "RezavOviv workspace projection is invalid"});
  cases.push_back({"http to another host", inputs_for(std::nullopt, {}, "http://witness.example" + base),
                   "E2EE witness configuration is invalid"});
  cases.push_back({"http to a loopback address", inputs_for(std::nullopt, {}, "http://127.0.0.1:8080" + base), "prepared []"});
  cases.push_back({"http to [::1]", inputs_for(std::nullopt, {}, "http://[::1]:8080" + base), "prepared []"});
  cases.push_back({"http to localhost by name", inputs_for(std::nullopt, {}, "http://localhost:8080" + base),
                   "E2EE witness configuration is invalid"});
  cases.push_back({"another workspace named", inputs_for(std::nullopt, {}, std::string("https://witness.example/v1/") + kShared),
                   "E2EE witness configuration is invalid"});
  cases.push_back({"a slash after the workspace", inputs_for(std::nullopt, {}, std::string("https://witness.example/v1/") + kAccount + "/"),
                   "E2EE witness configuration is invalid"});
  cases.push_back({"no URL", inputs_for(std::nullopt, {}, "witness"), "E2EE witness endpoint is invalid"});
  for (auto& c : cases) {
    auto secrets = c.stored_key ? secrets_with_key() : std::make_shared<MemorySecrets>();
    const auto target = configuration_target_workspace(c.inputs);
    auto prepared = async::testing::run_paused(
        prepare_rezavoviv_configuration(secrets, std::move(c.inputs), target, kMissingKey));
    EXPECT_EQ(prepared_text(prepared), c.outcome) << c.name;
    EXPECT_EQ(secrets->writes, 0) << c.name;
  }
}

// A body that runs until its checkpoint says otherwise (checking every 10 ms), logging its steps.
RezavovivConfigurationBody logging_body(std::shared_ptr<DbRuntime> runtime, std::string name,
                                        std::vector<std::string>& log, async::Duration length) {
  return [runtime, name, &log, length](PreparedRezavovivConfiguration&, std::uint64_t generation,
                                       CancelSignal cancel) -> async::Task<DbResult<RezavovivTokenConfigurationResult>> {
    log.push_back(name + " body");
    const auto end = async::Clock::global().now() + length;
    while (async::Clock::global().now() < end) {
      co_await async::sleep(10ms);
      if (auto checked = check_rezavoviv_configuration(*runtime, generation, cancel); !checked) {
        log.push_back(name + " stopped: " + checked.error().to_string());
        co_return std::unexpected(std::move(checked.error()));
      }
    }
    log.push_back(name + " done");
    co_return RezavovivTokenConfigurationResult::configured;
  };
}

const RezavovivConfigurationFrame kReplicaFrame{"configure_replica", kMissingKey, kAccount};

async::Task<std::string> configure(std::shared_ptr<DbRuntime> runtime, RezavovivConfigurationInputs inputs,
                                   RezavovivConfigurationBody body, std::vector<std::string>& log, std::string name) {
  auto result = co_await run_rezavoviv_configuration(runtime, secrets_with_key(), kReplicaFrame, std::move(inputs),
                                                     std::move(body));
  log.push_back(name + " answered " + (result ? std::string(json::to_text(*result)) : result.error().to_string()));
  co_return result ? "ok" : result.error().to_string();
}

std::shared_ptr<DbRuntime> frame_runtime() { return std::make_shared<DbRuntime>(db_core::Db::open_lazy({}, {})); }

TEST(RezavovivConfigurationTest, ANewerConfigurationSupersedesTheOneRunningOnceItHasWoundDown) {
  std::vector<std::string> log;
  auto slot = async::testing::run_paused([](std::vector<std::string>& l) -> async::Task<nlohmann::json> {
    auto runtime = frame_runtime();
    auto first = async::spawn(configure(runtime, inputs_for(std::nullopt, {}), logging_body(runtime, "first", l, 1s), l, "first"));
    co_await async::sleep(55ms);
    auto second = async::spawn(configure(runtime, inputs_for(std::nullopt, {}), logging_body(runtime, "second", l, 30ms), l, "second"));
    (void)co_await first.join();
    EXPECT_EQ(runtime->configuration_error_value(), "configure_replica: rezavoviv_configuration_cancelled");
    (void)co_await second.join();
    co_return runtime->configuration_error_value();
  }(log));
  EXPECT_EQ(log, (std::vector<std::string>{"first body", "first stopped: rezavoviv_configuration_cancelled",
                                           "first answered rezavoviv_configuration_cancelled", "second body",
                                           "second done", "second answered \"configured\""}));
  EXPECT_EQ(slot, nullptr);  // the success cleared the failure
}

TEST(RezavovivConfigurationTest, AnActivityDefersTheConfigurationBeforeOrWhileItsBodyRuns) {
  std::vector<std::string> log;
  async::testing::run_paused([](std::vector<std::string>& l) -> async::Task<void> {
    auto runtime = frame_runtime();
    const auto& service = runtime->e2ee_sync();
    service->register_rezavoviv_activity("capture", "s1:t1");
    (void)co_await configure(runtime, inputs_for(std::nullopt, {}), logging_body(runtime, "waiting", l, 1s), l, "waiting");
    (void)service->remove_rezavoviv_activity("capture", "s1:t1");
    auto running = async::spawn(configure(runtime, inputs_for(std::nullopt, {}), logging_body(runtime, "running", l, 1s), l, "running"));
    co_await async::sleep(25ms);
    service->register_rezavoviv_activity("enhance", "run-1");
    (void)co_await running.join();
    EXPECT_EQ(runtime->configuration_error_value(), "configure_replica: rezavoviv_activity_deferred");
    EXPECT_TRUE(runtime->control_lock().try_lock().has_value());
  }(log));
  // The running body is told through its signal (the generation is still its own) and has stopped
  // before the command answers.
  EXPECT_EQ(log, (std::vector<std::string>{"waiting answered rezavoviv_activity_deferred", "running body",
                                           "running stopped: E2EE witness request cancelled",
                                           "running answered rezavoviv_activity_deferred"}));
}

TEST(RezavovivConfigurationTest, AWitnessOverPlainHttpToAnotherHostFailsBeforeTheBodyAndIsKept) {
  std::vector<std::string> log;
  const auto answer = async::testing::run_paused([](std::vector<std::string>& l) -> async::Task<std::string> {
    auto runtime = frame_runtime();
    auto inputs = inputs_for(std::nullopt, {}, std::string("http://witness.example/v1/") + kAccount);
    auto answered = co_await configure(runtime, std::move(inputs), logging_body(runtime, "body", l, 10ms), l, "insecure");
    EXPECT_EQ(runtime->configuration_error_value(), "configure_replica: E2EE witness configuration is invalid");
    co_return answered;
  }(log));
  EXPECT_EQ(answer, "E2EE witness configuration is invalid");
  EXPECT_EQ(log, std::vector<std::string>{"insecure answered E2EE witness configuration is invalid"});
}

}  // namespace
}  // namespace db_plugin
