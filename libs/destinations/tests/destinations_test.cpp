#include <gtest/gtest.h>

#include <destinations/destinations.hpp>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

remote_hosts::RemoteHosts test_hosts() {
  auto hosts = remote_hosts::RemoteHosts::defaults();
  hosts.sign_in_base = "http://127.0.0.1:4001/auth/";
  hosts.cloud_api_base = "http://127.0.0.1:4002";
  hosts.analytics_capture_url = "http://127.0.0.1:4002/capture/";
  hosts.model_download_base = "http://127.0.0.1:4003";
  return hosts;
}

TEST(PageRequestDestinations, OnlyConfirmedDestinationsAtTheirPaths) {
  const json settings = {{"ai", {{"llm_base_urls", {{"openai", " http://127.0.0.1:5000/v1/ "}}}}},
                         {"sync", {{"relay_url", "https://relay.example.org"}}}};
  const destinations::PageRequestDestinations allowed(settings, test_hosts());
  struct Case {
    const char* url;
    bool sent;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000/v1/chat/completions", true},
      {"http://127.0.0.1:5000/v1", true},
      {"http://127.0.0.1:5000/v10/chat", false},          // a neighbour of the path, not below it
      {"http://127.0.0.1:5000/v1/../admin", false},        // leaves the path once normalised
      {"http://127.0.0.1:5001/v1/chat/completions", false},  // another port of this computer
      {"https://127.0.0.1:5000/v1/models", false},         // another scheme
      {"https://api.openai.com/v1/models", false},         // replaced by the user's own address
      {"https://bedrock-runtime.eu-west-1.amazonaws.com/model/m/converse", true},
      {"https://bedrock-runtime.xx-evil-1.amazonaws.com/model/m/converse", false},
      {"http://127.0.0.1:4001/auth/token", true},
      {"http://127.0.0.1:4001/auth/desktop/sign-in", false},
      {"http://127.0.0.1:4002/integrations/github/connections", true},
      {"http://127.0.0.1:4002/capture/", false},           // analytics, though under the cloud API
      {"http://127.0.0.1:4003/models/x.bin", false},
      {"https://relay.example.org/sync/e2ee/status", true},
      {"https://user:pw@relay.example.org/", false},
      {"https://page.example.net/collect", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    const auto refusal = allowed.refusal(c.url);
    EXPECT_EQ(!refusal.has_value(), c.sent) << c.url;
    if (refusal) {
      EXPECT_NE(refusal->find("nothing was sent"), std::string::npos) << *refusal;
    }
  }
}

TEST(PageRequestDestinations, ShippedAddressesWithoutSettings) {
  const destinations::PageRequestDestinations allowed(json::object(), remote_hosts::RemoteHosts::defaults());
  EXPECT_FALSE(allowed.refusal("https://api.openai.com/v1/chat/completions"));
  EXPECT_FALSE(allowed.refusal("https://bedrock-runtime.us-east-1.amazonaws.com/model/a/converse"));
  EXPECT_TRUE(allowed.refusal("http://127.0.0.1:9/"));
  EXPECT_TRUE(allowed.refusal("https://models.corvane.ai/x"));
  EXPECT_TRUE(allowed.refusal("https://api.github.com/repos"));
}

TEST(TranscriptionAddresses, TheProvidersConfirmedAddressOnly) {
  const json settings = {{"ai", {{"current_stt_provider", "deepgram"},
                                 {"stt_base_urls", {{"deepgram", "http://127.0.0.1:7000/v1/"}, {"gladia", ""}}}}}};
  EXPECT_FALSE(destinations::stt_address_refusal(settings, "deepgram", "http://127.0.0.1:7000/v1"));
  EXPECT_FALSE(destinations::stt_address_refusal(settings, "deepgram", ""));
  EXPECT_TRUE(destinations::stt_address_refusal(settings, "deepgram", "https://api.deepgram.com/v1"));
  EXPECT_FALSE(destinations::stt_address_refusal(settings, "gladia", "https://API.gladia.io:443/"));
  EXPECT_TRUE(destinations::stt_address_refusal(settings, "gladia", "http://127.0.0.1:7000/v1"));
  EXPECT_TRUE(destinations::stt_address_refusal(settings, "whispercpp", "http://127.0.0.1:7000/v1"));

  EXPECT_EQ(destinations::stt_provider_at(settings, "http://127.0.0.1:7000/v1"), "deepgram");
  EXPECT_EQ(destinations::stt_provider_at(settings, "https://stt-rt.soniox.com"), "soniox");
  EXPECT_EQ(destinations::stt_provider_at(settings, "https://page.example.net/v1"), std::nullopt);
  EXPECT_EQ(destinations::stt_provider_at(settings, ""), std::nullopt);
}

TEST(ProviderAddresses, BedrockRegionOnTheShippedListOnly) {
  EXPECT_EQ(destinations::confirmed_bedrock_region(json{{"ai", {{"bedrock_region", "eu-west-1"}}}}), "eu-west-1");
  EXPECT_EQ(destinations::confirmed_bedrock_region(json{{"ai", {{"bedrock_region", "evil.example.net#"}}}}), "us-east-1");
}

}  // namespace
