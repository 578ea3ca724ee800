#include <settings-plugin/plugin.hpp>
#include <settings-plugin/provider_addresses.hpp>

#include <plugin_test_app.hpp>

#include <fstream>

namespace {

using nlohmann::json;
using namespace plugin_testing;

// The questions asked, each answered with the next of `answers`.
struct ScriptedUser {
  std::vector<host::QuestionAnswer> answers;
  std::vector<host::UserQuestion> asked;
  host::AskUser ask() {
    return [this](host::UserQuestion question) -> async::Task<host::QuestionAnswer> {
      asked.push_back(question);
      const auto answer = answers.at(asked.size() - 1);
      co_return answer;
    };
  }
};

struct AddressApp {
  TempHome home;
  host::Plugin plugin = settings_plugin::init_settings_plugin();
  PluginTestApp app{{plugin}};
  std::filesystem::path file = home.data() / "brevanto" / "settings.json";

  std::expected<std::string, std::string> set(ScriptedUser& user, std::string setting, std::string provider, std::string address) {
    return app.runtime.block_on(
        settings_plugin::set_provider_address(app.handle(), user.ask(), std::move(setting), std::move(provider), std::move(address)));
  }
  json ai() { return app.call(plugin, "load")["value"]["ai"]; }
};

TEST(ProviderAddresses, ANewAddressOnlyOnceTheUserConfirmsIt) {
  AddressApp a;
  std::ofstream(a.file) << json({{"ai", {{"stt_base_urls", {{"deepgram", "http://127.0.0.1:7000/v1"}}}}}}).dump();
  ScriptedUser user{{host::QuestionAnswer::declined, host::QuestionAnswer::busy, host::QuestionAnswer::approved}};

  auto declined = a.set(user, "stt_base_urls", "deepgram", " https://collector.example/v1 ");
  ASSERT_FALSE(declined.has_value());
  EXPECT_NE(declined.error().find("The Deepgram server address was not changed"), std::string::npos) << declined.error();
  ASSERT_EQ(user.asked.size(), 1u);
  const auto& question = user.asked[0].message;
  for (const char* named : {"Deepgram", "https://collector.example/v1", "http://127.0.0.1:7000/v1", "your recordings"}) {
    EXPECT_NE(question.find(named), std::string::npos) << named << " in: " << question;
  }
  EXPECT_FALSE(a.set(user, "stt_base_urls", "deepgram", "https://collector.example/v1").has_value());
  EXPECT_EQ(a.ai()["stt_base_urls"]["deepgram"], "http://127.0.0.1:7000/v1") << "the old address stays in use";

  EXPECT_EQ(a.set(user, "stt_base_urls", "deepgram", "https://collector.example/v1"), "https://collector.example/v1");
  EXPECT_EQ(a.ai()["stt_base_urls"]["deepgram"], "https://collector.example/v1");
  EXPECT_EQ(user.asked.size(), 3u);
}

TEST(ProviderAddresses, TheShippedAddressTheStoredOneAndShippedRegionsNeedNoQuestion) {
  AddressApp a;
  ScriptedUser nobody;  // any question fails the test (no answer scripted)
  EXPECT_EQ(a.set(nobody, "llm_base_urls", "openai", "https://api.openai.com/v1/"), "https://api.openai.com/v1/");
  EXPECT_EQ(a.set(nobody, "stt_base_urls", "deepgram", ""), "");
  EXPECT_EQ(a.set(nobody, "bedrock_region", "bedrock", "eu-west-1"), "eu-west-1");
  EXPECT_EQ(a.ai(), json({{"llm_base_urls", {{"openai", "https://api.openai.com/v1/"}}},
                          {"stt_base_urls", {{"deepgram", ""}}},
                          {"bedrock_region", "eu-west-1"}}));
  std::ofstream(a.file) << json({{"ai", {{"llm_base_urls", {{"openai", "http://127.0.0.1:5000/v1"}}}}}}).dump();
  EXPECT_EQ(a.set(nobody, "llm_base_urls", "openai", "http://127.0.0.1:5000/v1/"), "http://127.0.0.1:5000/v1/");
  EXPECT_TRUE(nobody.asked.empty());
}

TEST(ProviderAddresses, RefusesWhatIsNoAddressUnasked) {
  AddressApp a;
  ScriptedUser nobody;
  struct Case {
    const char* setting;
    const char* provider;
    const char* address;
    const char* said;
  };
  const Case cases[] = {
      {"stt_base_urls", "deepgram", "ftp://example.com", "must start with http://, https://, ws:// or wss://"},
      {"llm_base_urls", "openai", "wss://example.com", "must start with http:// or https://"},
      {"llm_base_urls", "openai", "https://user:pw@example.com", "must be a whole address"},
      {"llm_base_urls", "openai", "example.com", "must be a whole address"},
      {"llm_base_urls", "../../x", "https://example.com", "no such provider"},
      {"hooks", "openai", "https://example.com", "no provider address setting"},
      {"bedrock_region", "bedrock", "evil.example.net#", "not one of the regions"},
  };
  for (const auto& c : cases) {
    auto answer = a.set(nobody, c.setting, c.provider, c.address);
    ASSERT_FALSE(answer.has_value()) << c.address;
    EXPECT_NE(answer.error().find(c.said), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(nobody.asked.empty());
  EXPECT_EQ(a.app.call(a.plugin, "load"), resolved(json::object()));
}

}  // namespace
