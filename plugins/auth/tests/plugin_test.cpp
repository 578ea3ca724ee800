#include "auth_test_app.hpp"

#include <deeplink2-plugin/sign_in_flow.hpp>

#include <auth-session/base64.hpp>
#include <remote-hosts/scoped_remote_hosts.hpp>

#include <gtest/gtest.h>

#include <json/write.hpp>

#include <atomic>
#include <future>
#include <latch>

namespace {

using namespace auth_plugin;
using namespace auth_testing;
using plugin_testing::rejected;
using plugin_testing::resolved;
using nlohmann::json;
namespace fs = std::filesystem;

class AuthCommands : public ::testing::Test {
 protected:
  test_support::TempHome home;
  fs::path dpapi = home.data() / kIdentifier / "auth.dpapi";
  FlakyKeys keys;
  AuthFileProtection protection{kIdentifier, keys.slot};
  AuthApp app{keys};

  AuthMap in_file() const { return unprotect_auth_store(dpapi, protection).value(); }
  json set(const std::string& key, const std::string& value) { return app.call("set_item", {{"key", key}, {"value", value}}); }
};

TEST_F(AuthCommands, ItemsAreWrittenThroughToTheProtectedFile) {
  EXPECT_EQ(app.call("get_item", {{"key", "k"}}), resolved(nullptr));
  EXPECT_EQ(app.call("clear"), resolved(nullptr));
  EXPECT_FALSE(fs::exists(dpapi));
  EXPECT_EQ(set("k", ""), resolved(nullptr));
  EXPECT_EQ(app.call("get_item", {{"key", "k"}}), resolved(""));
  EXPECT_EQ(set("k", "v2"), resolved(nullptr));
  EXPECT_EQ(set("other", "o"), resolved(nullptr));
  EXPECT_EQ(in_file(), (AuthMap{{"k", "v2"}, {"other", "o"}}));
  EXPECT_EQ(app.call("remove_item", {{"key", "missing"}}), resolved(nullptr));
  EXPECT_EQ(app.call("remove_item", {{"key", "k"}}), resolved(nullptr));
  EXPECT_EQ(in_file(), (AuthMap{{"other", "o"}}));
  EXPECT_EQ(app.call("clear"), resolved(nullptr));
  EXPECT_FALSE(fs::exists(dpapi));
  EXPECT_EQ(app.call("get_item", {{"key", "other"}}), resolved(nullptr));

  auto missing = app.call("set_item", {{"key", "k"}});
  EXPECT_EQ(missing["type"], "reject");
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `value` for command `set_item`")) << missing;
}

TEST_F(AuthCommands, AFailedWriteIsReportedAndMemoryKeepsTheChange) {
  ASSERT_EQ(set("k", "v1"), resolved(nullptr));
  keys.backend->fail_reads = store2_plugin::CredentialError::platform_failure("bus gone");
  EXPECT_EQ(set("k", "v2"), rejected("auth file protection failed: Platform failure: bus gone"));
  EXPECT_EQ(app.call("get_item", {{"key", "k"}}), resolved("v2"));
  EXPECT_EQ(app.call("remove_item", {{"key", "k"}}), rejected("auth file protection failed: Platform failure: bus gone"));
  EXPECT_EQ(app.call("get_item", {{"key", "k"}}), resolved(nullptr));
  keys.backend->fail_reads.reset();
  EXPECT_EQ(in_file(), (AuthMap{{"k", "v1"}}));
}

TEST_F(AuthCommands, ConcurrentChangesAllReachTheFile) {
  std::vector<std::future<json>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [this, i] { return set("key" + std::to_string(i), "v"); }));
  for (auto& call : calls) EXPECT_EQ(call.get(), resolved(nullptr));
  EXPECT_EQ(in_file().size(), 8u);
}

TEST_F(AuthCommands, AReaderDuringAWriteSeesTheNewValue) {
  ASSERT_EQ(set("k", "old"), resolved(nullptr));
  std::latch writing(1), release(1);
  std::atomic<bool> first{true};
  keys.backend->after_read = [&] {
    if (!first.exchange(false)) return;
    writing.count_down();
    release.wait();
  };
  auto pending = std::async(std::launch::async, [this] { return set("k", "new"); });
  writing.wait();
  EXPECT_EQ(app.call("get_item", {{"key", "k"}}), resolved("new"));
  release.count_down();
  EXPECT_EQ(pending.get(), resolved(nullptr));
  keys.backend->after_read = nullptr;
}

TEST_F(AuthCommands, DecodeClaimsAnswersTheClaimsOrInvalidToken) {
  const auto payload = auth_session::encode_base64(R"({"sub":"u1"})", auth_session::Base64::url_unpadded);
  EXPECT_EQ(app.call("decode_claims", {{"token", "h." + payload + "."}}), resolved({{"sub", "u1"}, {"email", nullptr}}));
  EXPECT_EQ(app.call("decode_claims", {{"token", "h." + payload}}), rejected("invalid token"));
}

// A page's session of another account is kept only once the user confirmed it (the question naming the
// account) or after the sign-in callback of the user's own flow; a refresh of the same account is not asked.
TEST_F(AuthCommands, APagesSessionOfAnotherAccountNeedsTheUsersSignInOrConfirmation) {
  const std::string key = "sb-auth-auth-token";
  const auto session = [](std::string token, std::string user) {
    return R"({"access_token":")" + token + R"(","user":{"id":")" + user + R"(","email":")" + user + R"(@example.com"}})";
  };
  app.terminal->answer = "no";
  const auto refused = set(key, session("page-token", "page"));
  EXPECT_EQ(refused["type"], "reject") << refused.dump();
  EXPECT_NE(refused.value("error", "").find("The signed-in account was not changed to page@example.com (account page)"),
            std::string::npos) << refused.dump();
  EXPECT_EQ(app.call("get_item", {{"key", key}}), resolved(nullptr));
  ASSERT_EQ(app.terminal->asked.size(), 1u);
  EXPECT_NE(app.terminal->asked[0].find("Sign in to another account?"), std::string::npos);

  app.terminal->answer = "yes";
  ASSERT_EQ(set(key, session("user-token-1", "ada")), resolved(nullptr));
  ASSERT_EQ(set(key, session("user-token-2", "ada")), resolved(nullptr)) << "a refresh of the same account";
  EXPECT_EQ(app.terminal->asked.size(), 2u);
  // The user's own sign-in: its callback came to the back end, taken once.
  app.app.handle().manage_shared(std::make_shared<deeplink2_plugin::SignInFlow>());
  app.app.handle().state<deeplink2_plugin::SignInFlow>().note_callback();
  app.terminal->answer = "no";
  ASSERT_EQ(set(key, session("bo-token", "bo")), resolved(nullptr));
  EXPECT_EQ(set(key, session("page-token", "page"))["type"], "reject");
  EXPECT_EQ(app.terminal->asked.size(), 3u);
  EXPECT_EQ(auth_session::session_access_token(app.app.handle()).value(), "bo-token");
  // Entries that are no session of the sign-in store are the page's own.
  EXPECT_EQ(set("other-key", session("x", "y")), resolved(nullptr));
  EXPECT_EQ(app.terminal->asked.size(), 3u);
}

TEST_F(AuthCommands, AccountInfoComesFromTheStoredSessionsUser) {
  EXPECT_EQ(app.call("get_account_info"), resolved(nullptr));
  ASSERT_EQ(set("sb-auth-auth-token", R"({"access_token":"tok"})"), resolved(nullptr));
  EXPECT_EQ(app.call("get_account_info"), resolved(nullptr));
  EXPECT_EQ(auth_session::session_access_token(app.app.handle()).value(), "tok");

  struct Row {
    std::string user;
    std::string account;
  };
  for (const auto& row : std::vector<Row>{
           {R"({"id":"u","email":"a\"b\\c\nd","user_metadata":{"full_name":"F","avatar_url":""}})",
            R"({"userId":"u","email":"a\"b\\c\nd","fullName":"F","avatarUrl":""})"},
           {R"({"id":"u"})", R"({"userId":"u","email":null,"fullName":null,"avatarUrl":null})"},
           {R"({"id":"u","user_metadata":{"name":"N","picture":"P","email":"m@x"}})",
            R"({"userId":"u","email":null,"fullName":null,"avatarUrl":null})"},
       }) {
    ASSERT_EQ(set("sb-auth-auth-token", R"({"access_token":"tok","user":)" + row.user + "}"), resolved(nullptr));
    EXPECT_EQ(::json::to_text(load_account_info(app.app.handle()).value().value()), row.account) << row.user;
    EXPECT_EQ(app.call("get_account_info"), resolved(json::parse(row.account)));
  }

  ASSERT_EQ(set("sb-auth-auth-token", "not json"), resolved(nullptr));
  EXPECT_EQ(app.call("get_account_info"), rejected("expected ident at line 1 column 2"));
  EXPECT_EQ(auth_session::session_access_token(app.app.handle()).error().text, "expected ident at line 1 column 2");
  EXPECT_EQ(app.call("get_item", {{"key", "sb-auth-auth-token"}}), resolved("not json"));
}

TEST_F(AuthCommands, ServiceBasesAreTheHostsTablesInForce) {
  EXPECT_EQ(app.call("service_bases"),
            resolved({{"sign_in_base", "https://auth.brevanto.invalid"}, {"cloud_api_base", "https://api.brevanto.invalid"}}));
  remote_hosts::ScopedRemoteHosts hosts([](remote_hosts::RemoteHosts& h) {
    h.sign_in_base = "http://127.0.0.1:9/sign-in/";
    h.cloud_api_base = "https://cloud.example.com";
  });
  EXPECT_EQ(app.call("service_bases"),
            resolved({{"sign_in_base", "http://127.0.0.1:9/sign-in/"}, {"cloud_api_base", "https://cloud.example.com"}}));
}

TEST_F(AuthCommands, AnAppWithoutThePluginHasNoToken) {
  plugin_testing::PluginTestApp bare({});
  EXPECT_EQ(auth_session::session_access_token(bare.handle()).value(), std::nullopt);
}

}  // namespace
