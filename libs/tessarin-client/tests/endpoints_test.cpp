#include "tessarin-client/endpoints.hpp"

#include <gtest/gtest.h>

#include "tessarin-client/provider_hosts.hpp"

namespace tc = tessarin_client;
using tc::AdapterKind;

namespace {

TEST(AdapterKindFromHost, BaseUrlToKind) {
  const std::pair<std::string_view, AdapterKind> cases[] = {
      {"", AdapterKind::deepgram},
      {"api.deepgram.com", AdapterKind::deepgram},  // no scheme: not a URL
      {"https://unknown.example/v1", AdapterKind::deepgram},
      {"https://platform-api.wisprflow.ai", AdapterKind::wisprflow},
      {"https://api.wisprflow.ai", AdapterKind::deepgram},
      {"https://api.corvane.ai/stt", AdapterKind::corvane},
      {"https://API.Corvane.AI", AdapterKind::corvane},
      {"http://localhost:50060", AdapterKind::argmax},
      {"http://[::1]:50060/v1", AdapterKind::argmax},
      {"http://127.0.0.1:50060/stt", AdapterKind::corvane},
      {"http://127.0.0.1:8080/stt/v1", AdapterKind::corvane},
      {"http://0.0.0.0:9000", AdapterKind::deepgram},
      {"https://openrouter.ai/api/v1", AdapterKind::openrouter},
      {"https://api.siliconflow.cn", AdapterKind::siliconflow},
      {"https://api.z.ai", AdapterKind::zai},
      {"https://generativelanguage.googleapis.com", AdapterKind::google_generative_ai},
      {"https://eu.api.deepgram.com", AdapterKind::deepgram},
      {"https://api.soniox.com", AdapterKind::soniox},
      {"https://notsoniox.com", AdapterKind::deepgram},
      {"wss://api.gladia.io/v2/live", AdapterKind::gladia},
      {"https://westus.cognitiveservices.azure.com", AdapterKind::azure_speech},
      {"https://westus.api.cognitive.microsoft.com", AdapterKind::azure_speech},
      {"https://api.x.ai/v1", AdapterKind::xai},
      {"https://api.assemblyai.com", AdapterKind::assemblyai},
      {"https://dashscope.aliyuncs.com", AdapterKind::dashscope},
      {"https://api.nari.ai", AdapterKind::nari},
      {"https://waves-api.smallest.ai", AdapterKind::smallestai},
  };
  for (const auto& [base, kind] : cases) {
    EXPECT_EQ(tc::adapter_kind_as_str(tc::adapter_kind_from_host(base)), tc::adapter_kind_as_str(kind)) << base;
  }
}

TEST(DefaultUrls, EveryDefaultIsRecognisedAsItsOwnProvider) {
  for (auto provider : tc::all_cloud_providers()) {
    auto url = tc::default_ws_url(provider).value();
    EXPECT_EQ(url.url.scheme(), "wss");
    EXPECT_TRUE(url.query.empty());
    EXPECT_EQ(tc::adapter_kind_from_host(url.url.buffer()), tc::to_adapter_kind(provider)) << url.url.buffer();
  }
  EXPECT_EQ(tc::default_ws_url(tc::CloudProvider::groq)->url.buffer(), "wss://api.groq.com/");
  EXPECT_EQ(tc::default_ws_url(tc::CloudProvider::deepgram)->url.buffer(), "wss://api.deepgram.com/v1/listen");
}

std::string live(tc::CloudProvider provider, std::string_view base) {
  auto out = tc::default_live_url(provider, base).value();
  std::string text(out.url.buffer());
  for (const auto& [k, v] : out.query) text += " " + k + "=" + v;
  return text;
}

TEST(DefaultLiveUrl, BaseToUrlAndPairs) {
  using P = tc::CloudProvider;
  const std::tuple<P, std::string_view, std::string_view> cases[] = {
      {P::gladia, "", "wss://api.gladia.io/v2/live"},
      {P::gladia, "not a url", "wss://api.gladia.io/v2/live"},
      {P::gladia, "https://eu.gladia.io/some/path?b=2&a=1&provider=gladia",
       "wss://eu.gladia.io/v2/live b=2 a=1 provider=gladia"},
      {P::meta, "https://api.llama.com:443/x", "wss://api.llama.com/v1/asr/realtime"},
      {P::meta, "https://proxy.example:8443/x", "wss://proxy.example:8443/v1/asr/realtime"},
      {P::elevenlabs, "http://localhost:3000/v1?provider=elevenlabs&q=a+b",
       "ws://localhost:3000/v1/listen provider=elevenlabs q=a b"},
      {P::cartesia, "https://api.corvane.ai/stt/", "wss://api.corvane.ai/stt/listen"},
      {P::cartesia, "http://[::1]:9/listen/", "ws://[::1]:9/listen/"},
  };
  for (const auto& [provider, base, out] : cases) EXPECT_EQ(live(provider, base), out) << base;
}

TEST(UrlHelpers, SchemeByHostAndPathAppending) {
  auto scheme = [](std::string_view base, bool ws) {
    return std::string(tc::with_scheme_for_host(*tc::parse_url(base), "fallback.example", "/p", ws)->buffer());
  };
  EXPECT_EQ(scheme("http://127.0.0.1:8080/x?y=1#f", true), "ws://127.0.0.1:8080/p");
  EXPECT_EQ(scheme("http://127.0.0.1:8080/x", false), "http://127.0.0.1:8080/p");
  EXPECT_EQ(scheme("https://api.example:443/x", true), "wss://api.example/p");
  EXPECT_EQ(scheme("http://user:pw@api.example/x", false), "https://api.example/p");
  EXPECT_EQ(scheme("mailto:someone", true), "wss://fallback.example/p");

  auto append = [](std::string_view base, std::string_view segment) {
    auto url = *tc::parse_url(base);
    tc::append_url_path(url, segment);
    return std::string(url.encoded_path());
  };
  EXPECT_EQ(append("http://h", "listen"), "/listen");
  EXPECT_EQ(append("http://h/v1", "listen"), "/v1/listen");
  EXPECT_EQ(append("http://h/v1/listen", "listen"), "/v1/listen");
  EXPECT_EQ(append("http://h/v1/listen/", "listen"), "/v1/listen/");
  EXPECT_EQ(append("http://h/v1/", "//v2/listen"), "/v1/v2/listen");

  auto ws = [](std::string_view base) {
    auto url = *tc::parse_url(base);
    tc::set_ws_scheme(url);
    return std::string(url.buffer());
  };
  EXPECT_EQ(ws("http://[::1]:50060/v1"), "ws://[::1]:50060/v1");
  EXPECT_EQ(ws("https://api.example/v1"), "wss://api.example/v1");
  EXPECT_EQ(ws("custom://api.example/v1"), "custom://api.example/v1");
}

TEST(ProxyTag, AppendsOneProviderPair) {
  EXPECT_EQ(tc::add_proxy_provider("https://api.example/v1?a=1", "deepgram"),
            "https://api.example/v1?a=1&provider=deepgram");
  EXPECT_EQ(tc::add_proxy_provider("https://api.example", "dalmeric"), "https://api.example/?provider=dalmeric");
  EXPECT_EQ(tc::add_proxy_provider("https://api.example/?provider=x&b=a%20b", "soniox"),
            "https://api.example/?b=a+b&provider=soniox");
  EXPECT_EQ(tc::add_proxy_provider("not a url", "soniox"), "not a url");
  EXPECT_TRUE(tc::is_cloud_proxy_base("http://localhost:3000/stt"));
  EXPECT_FALSE(tc::is_cloud_proxy_base("http://localhost:3000/v1"));
  // The key goes to a proxy only when the whole host is local.
  EXPECT_FALSE(tc::is_cloud_proxy_base("http://127.0.0.1.example.com/stt"));
  EXPECT_TRUE(tc::is_cloud_proxy_base("https://api.corvane.ai"));
  EXPECT_FALSE(tc::is_cloud_proxy_base("garbage"));
}

TEST(GeminiUrl, KeyOnlyOnTheDirectPathAndOnlyWhenGiven) {
  const tessarin_interface::ListenParams params;
  const std::string path = "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
  EXPECT_EQ(tc::google_generative_ai_build_ws_url("", params).buffer(),
            "wss://generativelanguage.googleapis.com" + path);
  EXPECT_EQ(tc::google_generative_ai_build_ws_url_with_api_key("", params, "k&1").buffer(),
            "wss://generativelanguage.googleapis.com" + path + "?key=k%261");
  EXPECT_EQ(tc::google_generative_ai_build_ws_url_with_api_key("", params, "").buffer(),
            "wss://generativelanguage.googleapis.com" + path);
  EXPECT_EQ(tc::google_generative_ai_build_ws_url_with_api_key("http://localhost:3000/stt?provider=google_generative_ai",
                                                               params, "k")
                .buffer(),
            "ws://localhost:3000/stt/listen?provider=google_generative_ai");
}

}  // namespace
