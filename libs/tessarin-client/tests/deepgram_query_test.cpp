#include "tessarin-client/deepgram_query.hpp"

#include <gtest/gtest.h>

namespace tc = tessarin_client;
using tessarin_interface::ListenParams;

namespace {

ListenParams params(std::optional<std::string> model, std::initializer_list<std::string_view> tags,
                    std::vector<std::string> keywords = {}) {
  ListenParams p;
  p.model = std::move(model);
  for (auto tag : tags) p.languages.push_back(tessarin_interface::parse_language(tag).value());
  p.keywords = std::move(keywords);
  return p;
}

constexpr std::string_view kFixed =
    "&encoding=linear16&diarize=true&punctuate=true&smart_format=true&numerals=true&filler_words=false"
    "&mip_opt_out=true&interim_results=true";

TEST(DeepgramListenUrl, QueryInItsFixedOrder) {
  auto p = params(std::nullopt, {"en"});
  p.custom_query = std::map<std::string, std::string>{{"redemption_time_ms", "400"}};
  EXPECT_EQ(tc::deepgram_compat_listen_url("https://api.deepgram.com/v1?a=1", p, 1).buffer(),
            "wss://api.deepgram.com/v1/listen?a=1&model=nova-3&channels=1&sample_rate=16000" + std::string(kFixed) +
                "&multichannel=false&vad_events=false&redemption_time_ms=400&language=en");
  EXPECT_EQ(tc::deepgram_compat_listen_url("", params("nova-3", {}), 2).buffer(),
            "wss://api.deepgram.com/v1/listen?model=nova-3&channels=2&sample_rate=16000" + std::string(kFixed) +
                "&multichannel=true&vad_events=false&language=en");
}

std::string language_and_keywords(const ListenParams& p) {
  auto url = tc::deepgram_compat_listen_url("http://localhost:8000/v1/listen", p, 1);
  std::string out;
  for (const auto& [k, v] : tc::query_pairs(url)) {
    if (k == "model" || k == "language" || k == "keyterm" || k == "keywords") out += k + "=" + v + " ";
  }
  return out;
}

TEST(DeepgramListenUrl, ModelLanguageAndKeywordRules) {
  EXPECT_EQ(language_and_keywords(params("auto", {"en", "es"})), "model=nova-3 language=en ");
  EXPECT_EQ(language_and_keywords(params("nova-3", {"en", "es"})), "model=nova-3 language=multi ");
  EXPECT_EQ(language_and_keywords(params("nova-2", {"en", "de"}, {"a"})), "model=nova-2 language=en keywords=a ");
  EXPECT_EQ(language_and_keywords(params("nova-3", {"es-419"})), "model=nova-3 language=es-419 ");
  EXPECT_EQ(language_and_keywords(params("nova-3", {"en-CA"})), "model=nova-3 language=en ");
  EXPECT_EQ(language_and_keywords(params(std::nullopt, {"en-CA"})), "model=nova-3-medical language=en-CA ");
  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("k" + std::to_string(i));
  auto many = params("nova-3", {}, sixty);
  auto url = tc::deepgram_compat_listen_url("", many, 1);
  auto argmax = tc::argmax_compat_listen_url("http://localhost:50060", many, 1);
  auto count = [](const tc::Url& u) {
    int n = 0;
    for (const auto& [k, v] : tc::query_pairs(u)) n += k == "keyterm";
    return n;
  };
  EXPECT_EQ(count(url), 50);
  EXPECT_EQ(count(argmax), 60);
  EXPECT_EQ(argmax.scheme(), "ws");
}

TEST(ArgmaxListenUrl, LanguageStep) {
  auto url = tc::argmax_compat_listen_url("http://localhost:50060", params("parakeet-tdt-0.6b-v2", {"de"}), 1);
  std::string text(url.buffer());
  EXPECT_TRUE(text.ends_with("&vad_events=false&language=en&detect_language=false")) << text;
  auto v3 = tc::argmax_compat_listen_url("http://localhost:50060", params("parakeet-v3", {"ja", "fr"}), 1);
  EXPECT_TRUE(std::string(v3.buffer()).ends_with("&language=fr&detect_language=false"));
  EXPECT_TRUE(std::string(tc::argmax_compat_listen_url("http://localhost:50060", {}, 1).buffer()).ends_with("&language=en"));
}

TEST(DeepgramLanguageParams, BatchMode) {
  tc::QueryPairs q;
  tc::deepgram_language_params(q, params(std::nullopt, {}), true);
  tc::deepgram_language_params(q, params(std::nullopt, {"th", "de"}), true);
  tc::deepgram_language_params(q, params(std::nullopt, {"th", "sw"}), true);
  EXPECT_EQ(q, (tc::QueryPairs{{"detect_language", "true"}, {"detect_language", "th"}, {"detect_language", "de"},
                               {"detect_language", "true"}}));
}

}  // namespace
