#include <store2-plugin/plugin.hpp>
#include <store2-plugin/secure_store.hpp>

#include <plugin_test_app.hpp>

namespace {

using nlohmann::json;
using namespace plugin_testing;
using namespace store2_plugin;

class Store2Commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_default_credential_backend(std::make_shared<MemoryCredentialBackend>()); }
  TempHome home;
  host::Plugin plugin = store2_plugin_init();
  PluginTestApp app{{plugin}};
  json call(const std::string& command, json args = json::object()) { return app.call(plugin, command, std::move(args)); }
};

TEST_F(Store2Commands, TypedValues) {
  EXPECT_EQ(call("get_str", {{"scope", "s"}, {"key", "k"}}), resolved(nullptr));
  EXPECT_EQ(call("set_number", {{"scope", "s"}, {"key", "n"}, {"value", 3}}), resolved(nullptr));
  const auto number = call("get_number", {{"scope", "s"}, {"key", "n"}});
  EXPECT_EQ(number.dump(), R"({"type":"resolve","value":3.0})");
  EXPECT_EQ(call("set_str", {{"scope", ""}, {"key", ""}, {"value", "empty names"}}), resolved(nullptr));
  EXPECT_EQ(call("get_str", {{"scope", ""}, {"key", ""}}), resolved("empty names"));
  EXPECT_EQ(call("get_bool", {{"scope", ""}, {"key", ""}}),
            rejected("invalid type: string \"empty names\", expected a boolean"));
  EXPECT_EQ(call("set_bool", {{"scope", ""}, {"key", ""}, {"value", false}}), resolved(nullptr));
  EXPECT_EQ(call("get_bool", {{"scope", ""}, {"key", ""}}), resolved(false));
  EXPECT_EQ(call("save"), resolved(nullptr));
}

TEST_F(Store2Commands, WrongArgumentsChangeNothing) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"set_bool", {{"scope", "s"}, {"key", "k"}, {"value", "true"}}},
           {"set_number", {{"scope", "s"}, {"key", "k"}, {"value", "3"}}},
           {"set_str", {{"scope", "s"}, {"key", "k"}}},
       }) {
    auto answer = call(command, args);
    EXPECT_EQ(answer["type"], "reject") << command;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args `value` for command `" + command + "`"))
        << answer;
  }
  EXPECT_EQ(call("get_str", {{"scope", "s"}, {"key", "k"}}), resolved(nullptr));
  EXPECT_EQ(call("repair_keychain_access", {{"anything", 1}}), rejected("Keychain repair is only available on macOS."));
}

TEST_F(Store2Commands, SecretsRoundTripAndNativeAccountsAreRefused) {
  EXPECT_EQ(call("get_secret", {{"scope", "llm"}, {"key", "openai"}}), resolved(nullptr));
  // The answer says where the secret went (here the tests' store in memory).
  EXPECT_EQ(call("set_secret", {{"scope", "llm"}, {"key", "openai"}, {"value", "sk-1"}}), resolved("memory"));
  EXPECT_EQ(call("get_secret", {{"scope", "llm"}, {"key", "openai"}}), resolved("sk-1"));
  EXPECT_EQ(call("delete_secret", {{"scope", "llm"}, {"key", "openai"}}), resolved(nullptr));
  EXPECT_EQ(call("get_secret", {{"scope", "llm"}, {"key", "openai"}}), resolved(nullptr));
  // The back end's own keys and tokens: a page neither reads nor replaces nor removes them.
  for (const auto& [scope, key] : std::vector<std::pair<std::string, std::string>>{
           {"voiceprint_exemplars", "v"}, {"sync", "relay_token"}, {"auth", "auth-file-key"}, {"e2ee", "x"}}) {
    const json where = {{"scope", scope}, {"key", key}};
    EXPECT_EQ(call("get_secret", where), rejected("secure-store account is reserved for native use")) << scope;
    EXPECT_EQ(call("set_secret", {{"scope", scope}, {"key", key}, {"value", "x"}}),
              rejected("secure-store account is reserved for native use"))
        << scope;
    EXPECT_EQ(call("delete_secret", where), rejected("secure-store account is reserved for native use")) << scope;
  }
  EXPECT_EQ(call("set_secret", {{"scope", " "}, {"key", "k"}, {"value", "x"}}),
            rejected("secure-store scope and key must not be empty"));
}

TEST_F(Store2Commands, ThePrivateFileStoreChosenOverALockedKeyringHoldsAcrossRestarts) {
  const auto secrets = home.data() / "ai.theosme.brevanto.stable" / "secrets";
  EXPECT_EQ(call("keep_secrets_in_private_file"), resolved(nullptr));
  EXPECT_EQ(call("set_secret", {{"scope", "stt"}, {"key", "deepgram"}, {"value", "dg-1"}}), resolved("private_file"));
  EXPECT_EQ(std::filesystem::status(secrets).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(secrets / ".chosen").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The next start keeps the choice: the file store comes before the keyring is asked.
  auto chosen = chosen_private_file_backend("ai.theosme.brevanto.stable");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->read("stt:deepgram.com.corvane.stable.secure-store").value(), "dg-1");
  EXPECT_FALSE(chosen_private_file_backend("ai.theosme.brevanto.staging"));
  // The other tests of this binary expect the memory store.
  default_credential_backend("ai.theosme.brevanto.stable").replace(std::make_shared<MemoryCredentialBackend>());
}

}  // namespace
