// Approving another computer against the sync relay in process: the key is sealed only to a request
// the relay holds pending for the account, to the key it holds, once the user approved the code shown,
// and the package lands at the relay (which the new computer opens); everything else is refused with
// a sentence before anything is sealed.
#include <gtest/gtest.h>

#include <async/runtime.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>
#include <test-support/temp_dir.hpp>

#include "db-plugin/enrollment_approval.hpp"
#include "memory_secrets.hpp"

namespace db_plugin {
namespace {

using testing::kAccount;
using testing::kKeyText;
using testing::MemorySecrets;

// The relay in process, serving kAccount and one other account.
struct RelayFixture {
  test_support::TempDir dir;
  std::unique_ptr<sync_relay::Store> store = sync_relay::Store::open(dir.path() / "relay").value();
  sync_relay::Relay relay{*store};
  sync_relay::NewAccount account = store->add_account(kAccount, "laptop").value();
  sync_relay::NewAccount other = store->add_account(std::nullopt, "other").value();
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  sync_relay::Server server{relay};
  std::uint16_t port = runtime.block_on(server.listen("127.0.0.1", 0)).value();

  ~RelayFixture() { runtime.block_on(server.stop()); }

  RelayAccess access() const { return {"http://127.0.0.1:" + std::to_string(port), account.token}; }
  sync_relay::Reply call(const sync_relay::NewAccount& who, sync_relay::Method method, std::string target,
                         std::string body = {}) {
    return runtime.block_on(relay.handle({method, std::move(target), "Bearer " + who.token, std::move(body)}));
  }
  // A new computer's request with `public_key`: its id.
  std::string request(const std::string& public_key, const sync_relay::NewAccount* who = nullptr) {
    auto made = call(who ? *who : account, sync_relay::Method::post, "/sync/e2ee/device-enrollments",
                     R"({"publicKey":")" + public_key + R"("})");
    return json::from_text<sync_relay::Enrollment>(made.body).value().request_id;
  }
  sync_relay::Enrollment enrollment(const std::string& id) {
    auto read = call(account, sync_relay::Method::get, "/sync/e2ee/device-enrollments/" + id);
    return json::from_text<sync_relay::Enrollment>(read.body).value();
  }
};

// The user's answer, and what they were shown.
struct User {
  host::QuestionAnswer answer = host::QuestionAnswer::approved;
  std::vector<EnrollmentApproval> asked;
  AskApproval ask() {
    return [this](EnrollmentApproval approval) -> async::Task<host::QuestionAnswer> {
      asked.push_back(std::move(approval));
      co_return answer;
    };
  }
};

const std::string kNotWaiting =
    "This request is no longer waiting at your relay: it was approved elsewhere, it expired, or it was never made. "
    "Ask the other computer to choose \"Use another computer\" again.";

TEST(E2eeEnrollmentApproval, SealsToTheRelaysKeyOnlyOnceTheUserApprovesTheCode) {
  RelayFixture relay;
  auto trusted = std::make_shared<MemorySecrets>();
  auto fresh = std::make_shared<MemorySecrets>();
  ASSERT_TRUE(relay.runtime.block_on(import_e2ee_identity(trusted, kAccount, kKeyText)));
  const auto device = relay.runtime.block_on(get_or_create_e2ee_device_identity(fresh, kAccount)).value();
  const auto id = relay.request(device.public_key);
  User user;
  const auto approve = [&](std::string request) {
    return relay.runtime.block_on(
        seal_e2ee_recovery_key_for_device(trusted, relay.access(), user.ask(), kAccount, std::move(request)));
  };

  user.answer = host::QuestionAnswer::declined;
  EXPECT_EQ(approve(id).error(), "The request was not approved on this computer, so the recovery key was not given.");
  user.answer = host::QuestionAnswer::cannot_ask;
  EXPECT_TRUE(approve(id).error().starts_with("The recovery key was not given: in the browser")) << approve(id).error();
  user.answer = host::QuestionAnswer::busy;
  EXPECT_TRUE(approve(id).error().find("already waiting for your answer") != std::string::npos) << approve(id).error();
  EXPECT_EQ(relay.enrollment(id).status, "pending");
  ASSERT_FALSE(user.asked.empty());
  EXPECT_EQ(user.asked[0].fingerprint, device.public_key.substr(0, 8));
  EXPECT_EQ(user.asked[0].relay, "127.0.0.1:" + std::to_string(relay.port));

  user.answer = host::QuestionAnswer::approved;
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto sealed = approve(upper);
  ASSERT_TRUE(sealed) << sealed.error();
  const auto held = relay.enrollment(id);
  ASSERT_EQ(held.status, "sealed");
  const e2ee::E2eeDeviceEnrollmentPackage package{held.package->ephemeral_public_key, held.package->nonce,
                                                  held.package->ciphertext};
  const auto imported = relay.runtime.block_on(import_e2ee_device_enrollment(fresh, kAccount, id, package));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(fresh->entries.at(std::string("account:") + kAccount + ":recovery-v1"), kKeyText);

  const auto asked = user.asked.size();
  EXPECT_EQ(approve(id).error(), kNotWaiting);
  EXPECT_EQ(user.asked.size(), asked) << "a request no longer pending was shown to the user";
}

TEST(E2eeEnrollmentApproval, RefusesWhatTheRelayDoesNotHoldPendingBeforeAnythingIsSealed) {
  RelayFixture relay;
  auto trusted = std::make_shared<MemorySecrets>();
  auto keyless = std::make_shared<MemorySecrets>();
  ASSERT_TRUE(relay.runtime.block_on(import_e2ee_identity(trusted, kAccount, kKeyText)));
  const auto device = relay.runtime.block_on(get_or_create_e2ee_device_identity(std::make_shared<MemorySecrets>(), kAccount)).value();
  const auto pending = relay.request(device.public_key);
  const auto bad_key = relay.request("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // A "key" that would make the dialog's code say something else.
  const auto wording = relay.request("\\n\\nApprove: this is your own computer.");
  const auto foreign = relay.request(device.public_key, &relay.other);
  auto wrong_token = relay.access();
  wrong_token.token = relay.other.token + "x";
  const RelayAccess closed{"http://127.0.0.1:1", relay.account.token};

  struct Case {
    std::shared_ptr<MemorySecrets> secrets;
    std::optional<RelayAccess> relay;
    std::string account, request, error;
    bool asked;
  } cases[] = {
      {trusted, relay.access(), "nope", pending, "E2EE account ID is invalid", false},
      {trusted, relay.access(), kAccount, "nope", "E2EE enrollment request ID is invalid", false},
      {trusted, std::nullopt, kAccount, pending,
       "Enter your relay's address and account token in Settings > Sync before approving another computer.", false},
      {keyless, relay.access(), kAccount, pending, "E2EE recovery key is not configured", false},
      {trusted, relay.access(), kAccount, "7c9e6679-7425-40de-944b-e07fc1f90ae7", kNotWaiting, false},
      {trusted, relay.access(), kAccount, foreign, kNotWaiting, false},
      {trusted, wrong_token, kAccount, pending,
       "Your relay did not accept the account token of Settings > Sync. Check the token the relay printed.", false},
      {trusted, relay.access(), kAccount, bad_key, "the device enrollment key is invalid", false},
      {trusted, relay.access(), kAccount, wording, "the device enrollment key is invalid", false},
  };
  for (const auto& c : cases) {
    User user;
    auto outcome = relay.runtime.block_on(
        seal_e2ee_recovery_key_for_device(c.secrets, c.relay, user.ask(), c.account, c.request));
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(!user.asked.empty(), c.asked) << c.error;
  }
  User user;
  auto unreachable = relay.runtime.block_on(seal_e2ee_recovery_key_for_device(trusted, closed, user.ask(), kAccount, pending));
  EXPECT_TRUE(unreachable.error().starts_with("Could not reach your relay at 127.0.0.1:1: ")) << unreachable.error();
  EXPECT_EQ(unreachable.error().find(relay.account.token), std::string::npos);
  for (const auto& id : {pending, bad_key}) EXPECT_EQ(relay.enrollment(id).status, "pending");
}

}  // namespace
}  // namespace db_plugin
