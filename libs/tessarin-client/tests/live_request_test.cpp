#include "tessarin-client/live_request.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/endpoints.hpp"

namespace tc = tessarin_client;
using tessarin_interface::ListenParams;

namespace {

// An adapter speaking the neutral (Deepgram-shaped) format, built on the shared live URL.
class NeutralAdapter : public tc::LiveAdapter {
 public:
  explicit NeutralAdapter(tc::AdapterKind kind, std::optional<std::uint32_t> rate = std::nullopt,
                          std::string socket_url = {})
      : kind_(kind), rate_(rate), socket_url_(std::move(socket_url)) {}
  tc::AdapterKind kind() const override { return kind_; }
  std::optional<std::uint32_t> required_sample_rate() const override { return rate_; }
  tc::Url build_ws_url(std::string_view base, const ListenParams&, std::uint8_t channels) const override {
    if (!socket_url_.empty()) return *tc::parse_url(socket_url_);
    auto live = tc::default_live_url(tc::CloudProvider::deepgram, base).value();
    live.query.emplace_back("channels", std::to_string(channels));
    tc::set_query_pairs(live.url, live.query);
    return live.url;
  }

 private:
  tc::AdapterKind kind_;
  std::optional<std::uint32_t> rate_;
  std::string socket_url_;
};

std::expected<ws_client::ConnectionRequest, tc::SttClientError> build(tc::ListenClientBuilder builder,
                                                                      const tc::LiveAdapter& adapter,
                                                                      ListenParams params = {},
                                                                      std::uint8_t channels = 1) {
  async::Runtime runtime({.threads = 1, .blocking_threads = 1});
  return runtime.block_on(tc::build_live_request(std::move(builder), adapter, std::move(params), channels));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(BuildLiveRequest, ProxyBaseCarriesBearerAndExtraHeadersDirectBaseOnlyTheProvidersHeader) {
  const Headers extra = {{"x-device-fingerprint", "123"}, {"x-device-fingerprint", "456"}};
  NeutralAdapter deepgram(tc::AdapterKind::deepgram);
  NeutralAdapter cartesia(tc::AdapterKind::cartesia);
  NeutralAdapter soniox(tc::AdapterKind::soniox);

  auto proxy = build({"http://localhost:3000/stt?a=1", "key", extra}, deepgram).value();
  EXPECT_EQ(proxy.uri, "ws://localhost:3000/stt/listen?a=1&provider=deepgram&channels=1");
  EXPECT_EQ(proxy.headers, (Headers{{"Authorization", "Bearer key"}, extra[0], extra[1]}));
  EXPECT_TRUE(proxy.subprotocols.empty());

  EXPECT_EQ(build({"https://api.corvane.ai", std::nullopt, extra}, cartesia)->headers, extra);

  auto direct = build({"https://api.deepgram.com/v1?a=1", "key", extra}, cartesia, {}, 2).value();
  EXPECT_EQ(direct.uri, "wss://api.deepgram.com/v1/listen?a=1&provider=cartesia&channels=2");
  EXPECT_EQ(direct.headers, (Headers{{"X-API-Key", "key"}}));  // no fingerprint to a provider host
  EXPECT_TRUE(build({"https://api.soniox.com", "key", extra}, soniox)->headers.empty());
  EXPECT_TRUE(build({"https://api.deepgram.com", std::nullopt, extra}, deepgram)->headers.empty());
}

// A socket URL the adapter was handed (a session a provider's reply named) gets the proxy's credential
// only where it is the proxy's own host and port.
TEST(BuildLiveRequest, ProxyCredentialOnlyToTheProxysHostAndPort) {
  struct Case {
    const char* base;
    const char* socket;
    bool credential;
  };
  const Case cases[] = {
      {"http://localhost:3000/stt", "ws://localhost:3000/stt/listen?token=t", true},
      {"http://localhost:3000/stt", "ws://localhost:3001/stt/listen", false},
      {"http://localhost:3000/stt", "wss://sessions.example.com/v2/live", false},
      {"http://localhost:80/stt", "ws://localhost/stt/listen", true},
      {"https://api.corvane.ai", "wss://api.corvane.ai/listen", true},
      {"https://api.corvane.ai", "wss://api.corvane.ai:8443/listen", false},
  };
  const Headers extra = {{"x-device-fingerprint", "123"}};
  for (const auto& c : cases) {
    NeutralAdapter gladia(tc::AdapterKind::gladia, std::nullopt, c.socket);
    const auto request = build({c.base, "key", extra}, gladia).value();
    const Headers expected = c.credential ? Headers{{"Authorization", "Bearer key"}, extra[0]} : Headers{};
    EXPECT_EQ(request.headers, expected)
        << c.base << " " << c.socket;
  }
}

TEST(BuildLiveRequest, HouseCloudTagsItselfDalmeric) {
  NeutralAdapter house(tc::AdapterKind::corvane);
  EXPECT_EQ(build({"http://127.0.0.1:9/stt", "k", {}}, house)->uri, "ws://127.0.0.1:9/stt/listen?provider=dalmeric&channels=1");
}

TEST(BuildLiveRequest, RefusesWhatMustNotBeSent) {
  NeutralAdapter nari(tc::AdapterKind::nari, 16000);
  ListenParams fast;
  fast.sample_rate = 24000;
  const std::pair<std::expected<ws_client::ConnectionRequest, tc::SttClientError>, std::string_view> cases[] = {
      {build({"https://api.nari.ai", "k", {}}, nari, fast),
       "invalid realtime endpoint configuration for nari: requires 16000 Hz PCM audio"},
      {build({"https://api.nari.ai", "k\r\nx: y", {}}, nari),
       "invalid realtime endpoint configuration for nari: API key holds a line break or NUL"},
      {build({"http://localhost/stt", "k", {{"x-a", std::string("v\0w", 3)}}}, nari),
       "invalid realtime endpoint configuration for nari: extra header holds a line break or NUL"},
      {build({"https://api.example", "k", {}}, NeutralAdapter(tc::AdapterKind::openai, std::nullopt, "wss://api.example/live?key=secret#frag")),
       "invalid realtime endpoint configuration for openai: realtime endpoint cannot be used as a WebSocket URI: "
       "URI has a fragment"},
  };
  for (const auto& [outcome, text] : cases) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), text);
    EXPECT_EQ(outcome.error().kind, tc::SttClientError::Kind::ProviderConfiguration);
  }
  NeutralAdapter openai(tc::AdapterKind::openai);
  EXPECT_TRUE(build({"https://api.openai.com", "k", {}}, openai, fast));
}

}  // namespace
