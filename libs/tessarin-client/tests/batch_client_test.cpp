// Building a file transcription client: proxy routing, defaults and language de-duplication.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/batch_client.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client {
namespace {

using namespace tessarin_interface;

std::string seen_base;
async::Task<std::expected<BatchResponse, SttClientError>> fake_transcribe(std::string api_base, std::string,
                                                                          ListenParams, std::filesystem::path) {
  seen_base = api_base;
  co_return BatchResponse{};
}

Language language(std::string_view code, std::optional<std::string> region = {}) {
  Language l{*parse_language_code(code)};
  l.region = std::move(region);
  return l;
}

TEST(BatchClient, RoutesProxyBasesAndKeepsOthersByteForByte) {
  const BatchAdapter openai{batch_provider_id(AdapterKind::openai), &fake_transcribe};
  const std::string house = "https://" + provider_hosts()->house_cloud_api_host;
  const std::pair<std::string, std::string> cases[] = {
      {house + "/v1?provider=a&foo=1&provider=b", house + "/v1?foo=1&provider=openai"},
      {"http://localhost:8080/stt", "http://localhost:8080/stt?provider=openai"},
      {"http://127.0.0.1/api/stt", "http://127.0.0.1/api/stt?provider=openai"},
      {"http://[::1]/stt", "http://[::1]/stt?provider=openai"},
      {"http://localhost/listen", "http://localhost/listen"},
      {"http://192.168.1.5/stt", "http://192.168.1.5/stt"},
      {"http://localhost/listen?x=/stt", "http://localhost/listen?x=/stt"},
      {"https://api.openai.com/v1/%7e/", "https://api.openai.com/v1/%7e/"},
  };
  for (const auto& [base, routed] : cases) {
    auto client = build_batch_client(openai, {.api_base = base, .api_key = {}, .params = {}});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->api_base(), routed) << base;
  }
  EXPECT_EQ(build_batch_client(openai, {}).error(), "api_base is required");
  EXPECT_EQ(batch_provider_id(AdapterKind::corvane), "dalmeric");
  EXPECT_TRUE(is_local_stt_proxy("http://0.0.0.0:9/stt"));
  EXPECT_FALSE(is_local_stt_proxy("not a url"));
}

TEST(BatchClient, DefaultsAndLanguages) {
  const BatchAdapter adapter{"cohere", &fake_transcribe};
  auto plain = build_batch_client(adapter, {.api_base = "", .api_key = {}, .params = {}}).value();
  EXPECT_EQ(plain.api_key(), "");
  EXPECT_EQ(plain.params().sample_rate, 16000u);
  EXPECT_EQ(plain.params().channels, 1);
  EXPECT_TRUE(plain.params().languages.empty());

  ListenParams params;
  params.languages = {language("en", "US"), language("en"), language("de")};
  auto client = build_batch_client(adapter, {.api_base = "http://localhost/stt", .api_key = "k", .params = params});
  EXPECT_EQ(client->params().languages, (std::vector<Language>{language("en"), language("de")}));

  async::Runtime runtime;
  EXPECT_TRUE(runtime.block_on(client->transcribe_file("/tmp/a.wav")));
  EXPECT_EQ(seen_base, "http://localhost/stt?provider=cohere");
}

}  // namespace
}  // namespace tessarin_client
