// Which degraded state each failure becomes, and what its texts may hold.
#include <gtest/gtest.h>

#include "listener/classify.hpp"

namespace listener {
namespace {

using E = ws_client::WsClientError;
using Kind = DegradedError::Kind;

E connect_failed(std::optional<std::uint16_t> status, bool auth, std::optional<std::uint64_t> retry_after) {
  E::ConnectFailed f;
  f.status = status;
  f.auth = auth;
  f.retry_after = retry_after;
  f.message = status ? "HTTP " + std::to_string(*status) + " - body" : "refused";
  f.attempt = 1;
  f.max_attempts = 1;
  return E{f};
}

struct ConnectCase {
  const char* name;
  E error;
  DegradedError degraded;  // an empty message: the socket error's display text
  std::optional<int> retry_after_secs;
};

class ConnectFailure : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectFailure, BecomesItsDegradedStateAndRetryDelay) {
  const auto& c = GetParam();
  auto init = init_error_from_connect_failure("deepgram", c.error, "");
  auto expected = c.degraded;
  if (expected.kind == Kind::UpstreamUnavailable && expected.message.empty()) expected.message = c.error.to_string();
  ASSERT_TRUE(init.degraded);
  EXPECT_EQ(DegradedError::from_json(*init.degraded), expected);
  EXPECT_EQ(init.message, "listen_ws_connect_failed: " + c.error.debug_string());
  std::optional<async::Duration> retry;
  if (c.retry_after_secs) retry = std::chrono::seconds(*c.retry_after_secs);
  EXPECT_EQ(init.retry_after, retry);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailure,
    ::testing::Values(
        ConnectCase{"auth401", connect_failed(401, true, std::nullopt), {Kind::AuthenticationFailed, "deepgram", {}}, {}},
        ConnectCase{"authWinsOver404", connect_failed(404, true, std::nullopt), {Kind::AuthenticationFailed, "deepgram", {}}, {}},
        ConnectCase{"config404", connect_failed(404, false, std::nullopt),
                    {Kind::ProviderConfiguration, "deepgram", "HTTP 404 - body"}, {}},
        ConnectCase{"busy429WithRetryAfter", connect_failed(429, false, 7), {Kind::UpstreamUnavailable, {}, {}}, 7},
        ConnectCase{"unavailable503", connect_failed(503, false, std::nullopt), {Kind::UpstreamUnavailable, {}, {}}, {}},
        ConnectCase{"timeoutIsUnavailable", E{E::ConnectTimeout{1, 1}}, {Kind::UpstreamUnavailable, {}, {}}, {}},
        ConnectCase{"exhaustedPassesRetryAfter", E{E::ConnectRetriesExhausted{3, "x", 2}}, {Kind::UpstreamUnavailable, {}, {}}, 3},
        ConnectCase{"invalidRequest", E{E::InvalidRequest{"bad url"}}, {Kind::ProviderConfiguration, "deepgram", "bad url"}, {}},
        ConnectCase{"connection403", E{E::Connection{ws_client::TransportError::http(403, "no")}},
                    {Kind::AuthenticationFailed, "deepgram", {}}, {}},
        ConnectCase{"connection500", E{E::Connection{ws_client::TransportError::http(500, "no")}},
                    {Kind::UpstreamUnavailable, {}, {}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectFailure, TextsNeverHoldTheKeyAndKeepABoundedBody) {
  const std::string key = "sk-secret-123";
  auto error = connect_failed(404, false, std::nullopt);
  std::get<E::ConnectFailed>(error.value).message = "HTTP 404 - token " + key + " " + std::string(10000, 'x');
  auto init = init_error_from_connect_failure("soniox", error, key);
  EXPECT_EQ(init.message.find(key), std::string::npos);
  EXPECT_EQ(init.degraded->find(key), std::string::npos);
  EXPECT_LE(init.message.size(), kFailureTextLimit + 20);
  EXPECT_NE(init.message.find("[redacted]"), std::string::npos);
  EXPECT_TRUE(init.message.ends_with(" [truncated]"));
  // A cut never splits a character.
  EXPECT_EQ(bounded_redacted(std::string(2047, 'a') + "\xc3\xa9", ""), std::string(2047, 'a') + " [truncated]");
}

TEST(ClientBuildFailure, OnlyTheEndpointConfigurationIsDegraded) {
  auto configuration = init_error_from_client_build_failure(
      tessarin_client::SttClientError::provider_configuration("xai", "invalid api base"), "");
  EXPECT_EQ(configuration.message, "listen_provider_configuration_failed: xai: invalid api base");
  EXPECT_EQ(DegradedError::from_json(*configuration.degraded),
            (DegradedError{Kind::ProviderConfiguration, "xai", "invalid api base"}));
  tessarin_client::SttClientError other{tessarin_client::SttClientError::Kind::WebSocket, "boom"};
  auto plain = init_error_from_client_build_failure(other, "");
  EXPECT_EQ(plain.message, "listen_client_build_failed: " + other.to_string());
  EXPECT_FALSE(plain.degraded);
  EXPECT_FALSE(plain.retry_after);
}

TEST(ProviderError, CodesPickTheState) {
  using tessarin_interface::ErrorResponse;
  EXPECT_EQ(degraded_from_provider_error(ErrorResponse{402, "pay", "deepgram"}),
            (DegradedError{Kind::ProviderConfiguration, "deepgram", "pay"}));
  EXPECT_EQ(degraded_from_provider_error(ErrorResponse{403, "no", "deepgram"}),
            (DegradedError{Kind::AuthenticationFailed, "deepgram", {}}));
  EXPECT_EQ(degraded_from_provider_error(ErrorResponse{500, "oops", "soniox"}), DegradedError::stream_error("soniox: oops"));
  EXPECT_EQ(degraded_from_provider_error(ErrorResponse{std::nullopt, "oops", "soniox"}),
            DegradedError::stream_error("soniox: oops"));
}

}  // namespace
}  // namespace listener
