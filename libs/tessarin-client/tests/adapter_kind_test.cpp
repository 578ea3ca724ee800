#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/provider_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/log.hpp"

namespace tc = tessarin_client;

namespace {

TEST(AdapterKind, IdsAreDistinctLowerCaseAndCloudProvidersMatchById) {
  std::set<std::string> ids;
  int live = 0;
  for (auto kind : tc::all_adapter_kinds()) {
    auto id = tc::adapter_kind_as_str(kind);
    ids.emplace(id);
    for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << id;
    live += tc::is_live_capable(kind);
  }
  EXPECT_EQ(ids.size(), 31u);
  EXPECT_EQ(live, 18);
  EXPECT_EQ(tc::adapter_kind_as_str(tc::AdapterKind::corvane), "corvane");
  std::set<std::string> without_cloud;
  for (auto kind : tc::all_adapter_kinds()) {
    if (!tc::to_cloud_provider(kind)) without_cloud.emplace(tc::adapter_kind_as_str(kind));
  }
  EXPECT_EQ(without_cloud, (std::set<std::string>{"wisprflow", "argmax", "openrouter", "siliconflow", "zai", "corvane"}));
  for (auto provider : tc::all_cloud_providers()) {
    EXPECT_EQ(tc::adapter_kind_as_str(tc::to_adapter_kind(provider)), tc::cloud_provider_as_str(provider));
  }
}

TEST(AdapterKind, DisplayNamesAreDistinctAndFoundById) {
  std::set<std::string> names;
  for (auto kind : tc::all_adapter_kinds()) {
    names.emplace(tc::adapter_kind_display_name(kind));
    EXPECT_EQ(tc::provider_display_name(tc::adapter_kind_as_str(kind)), tc::adapter_kind_display_name(kind));
  }
  EXPECT_EQ(names.size(), 31u);
  EXPECT_EQ(tc::provider_display_name("assemblyai"), "AssemblyAI");
  EXPECT_EQ(tc::provider_display_name("google_cloud"), "Google Cloud");
  EXPECT_FALSE(tc::provider_display_name("whispercpp"));
  EXPECT_FALSE(tc::provider_display_name("Deepgram"));
}

std::string shown(const std::optional<tc::HeaderPair>& header) {
  return header ? header->first + ": " + header->second : "none";
}

TEST(AuthHeaders, PerAdapterForms) {
  const std::optional<std::string> key = " k ";
  const std::pair<tc::AdapterKind, std::string_view> cases[] = {
      {tc::AdapterKind::deepgram, "Authorization: Token  k "},
      {tc::AdapterKind::argmax, "Authorization: Token  k "},
      {tc::AdapterKind::corvane, "Authorization: Bearer  k "},
      {tc::AdapterKind::cartesia, "X-API-Key:  k "},
      {tc::AdapterKind::xai, "Authorization: Bearer  k "},
      {tc::AdapterKind::openai, "Authorization: Bearer  k "},
      {tc::AdapterKind::fireworks, "Authorization:  k "},
      {tc::AdapterKind::assemblyai, "Authorization:  k "},
      {tc::AdapterKind::elevenlabs, "xi-api-key:  k "},
      {tc::AdapterKind::google_generative_ai, "x-goog-api-key:  k "},
      {tc::AdapterKind::smallestai, "Authorization: Bearer  k "},
      {tc::AdapterKind::dashscope, "Authorization: Bearer  k "},
      {tc::AdapterKind::soniox, "none"},
      {tc::AdapterKind::meta, "none"},
      {tc::AdapterKind::gladia, "none"},
      {tc::AdapterKind::wisprflow, "none"},
  };
  for (const auto& [kind, header] : cases) {
    EXPECT_EQ(shown(tc::live_auth_header(kind, key)), header) << tc::adapter_kind_as_str(kind);
    EXPECT_EQ(shown(tc::live_auth_header(kind, std::nullopt)), "none");
  }
  EXPECT_EQ(shown(tc::live_auth_header(tc::AdapterKind::deepgram, std::string())), "Authorization: Token ");
  EXPECT_EQ(shown(tc::default_auth_header(tc::CloudProvider::azure_speech, "k")), "Ocp-Apim-Subscription-Key: k");
  EXPECT_EQ(shown(tc::default_auth_header(tc::CloudProvider::soniox, "k")), "none");
  EXPECT_EQ(shown(tc::default_auth_header(tc::CloudProvider::groq, "")), "Authorization: Bearer ");
}

TEST(SttClientError, Texts) {
  using K = tc::SttClientError::Kind;
  EXPECT_EQ(tc::SttClientError::provider_configuration("nari", "requires 16000 Hz PCM audio").to_string(),
            "invalid realtime endpoint configuration for nari: requires 16000 Hz PCM audio");
  EXPECT_EQ(tc::SttClientError::unexpected_status(404, "nope").to_string(),
            "unexpected response status 404 Not Found: nope");
  EXPECT_EQ(tc::SttClientError::unexpected_status(299, "x").to_string(),
            "unexpected response status 299 <unknown status code>: x");
  EXPECT_EQ((tc::SttClientError{K::AudioProcessing, "bad"}).to_string(), "audio processing error: bad");
  EXPECT_EQ((tc::SttClientError{K::ProviderFailure, "down"}).to_string(), "provider failure: down");
  EXPECT_EQ((tc::SttClientError{K::WebSocket, "closed"}).to_string(), "websocket error: closed");
  EXPECT_EQ((tc::SttClientError{K::Http, "http request timed out: x"}).to_string(), "http request timed out: x");
}

struct Capture : base::log::Subscriber {
  std::vector<base::log::Event> events;
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event& event) override { events.push_back(event); }
};

TEST(ProviderErrorTelemetry, SanitisesAndClassifies) {
  EXPECT_EQ(tc::sanitize_error_type("rate_limit"), "rate_limit");
  EXPECT_EQ(tc::sanitize_error_type("bad type"), "provider_error");
  EXPECT_EQ(tc::sanitize_error_type(""), "");
  EXPECT_EQ(tc::sanitize_error_type("caf\xc3\xa9"), "provider_error");
  EXPECT_EQ(tc::sanitize_error_code(std::nullopt), "unknown");
  EXPECT_EQ(tc::sanitize_error_code(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(tc::sanitize_error_code(std::string(65, 'a')), "unknown");
  EXPECT_EQ(tc::sanitize_error_code("4001"), "4001");
  EXPECT_EQ(tc::sanitize_error_code(""), "");

  auto capture = std::make_shared<Capture>();
  auto previous = base::log::set_subscriber(capture);
  tc::report_provider_error("soniox", "auth", "401", "Your account has INSUFFICIENT CREDITS left");
  tc::report_provider_error("gladia", "session init", std::nullopt, "internal server error");
  base::log::set_subscriber(previous);
  ASSERT_EQ(capture->events.size(), 2u);
  EXPECT_EQ(capture->events[0].level, base::log::Level::warn);
  EXPECT_EQ(capture->events[0].name, "provider_request_rejected");
  EXPECT_EQ(capture->events[0].target, "tessarin_client");
  EXPECT_EQ(capture->events[1].level, base::log::Level::error);
  EXPECT_EQ(capture->events[1].name, "provider_request_failed");
  const auto& fields = capture->events[1].fields;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "corvane.stt.provider.name");
  EXPECT_EQ(base::log::format_value(fields[0].value), "gladia");
  EXPECT_EQ(base::log::format_value(fields[1].value), "provider_error");
  EXPECT_EQ(base::log::format_value(fields[2].value), "unknown");
}

}  // namespace
