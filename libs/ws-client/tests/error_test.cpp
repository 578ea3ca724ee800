#include "ws-client/error.hpp"

#include <gtest/gtest.h>

namespace {

using ws_client::TransportError;
using ws_client::WsClientError;

TEST(ConnectFailure, ClassifiesRefusedUpgradesByStatus) {
  struct Case {
    std::uint16_t status;
    bool auth, retryable;
  };
  const Case cases[] = {{401, true, false}, {403, true, false}, {407, false, false}, {400, false, false},
                        {404, false, false}, {499, false, false}, {408, false, true}, {425, false, true},
                        {429, false, true},  {500, false, true},  {503, false, true}, {599, false, true},
                        {600, false, false}};
  for (const auto& c : cases) {
    auto error = ws_client::classify_connect_failure(TransportError::http(c.status, "b"), 1, 3);
    const auto& failed = error.as<WsClientError::ConnectFailed>();
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(failed.auth, c.auth) << c.status;
    EXPECT_EQ(failed.retryable, c.retryable) << c.status;
    EXPECT_EQ(ws_client::is_retryable(error), c.retryable) << c.status;
    WsClientError connection{WsClientError::Connection{TransportError::http(c.status, "")}};
    EXPECT_EQ(ws_client::is_retryable(connection), c.retryable) << c.status;
  }
  auto refused = ws_client::classify_connect_failure(TransportError::http(401, "invalid key"), 1, 3);
  EXPECT_EQ(refused.to_string(), "connect failed on attempt 1/3: HTTP 401 Unauthorized - invalid key");
  auto unavailable = ws_client::classify_connect_failure(TransportError::http(503, ""), 2, 3);
  EXPECT_EQ(unavailable.debug_string(),
            "ConnectFailed(2/3, auth=false, status=Some(503), retryable=true, retry_after=None, "
            "HTTP 503 Service Unavailable - )");
  EXPECT_EQ(ws_client::classify_connect_failure(TransportError::http(299, ""), 1, 1).to_string(),
            "connect failed on attempt 1/1: HTTP 299 <unknown status code> - ");
}

TEST(ConnectFailure, ClassifiesTransportKinds) {
  struct Case {
    TransportError::Kind kind;
    bool retryable;
  };
  const Case cases[] = {{TransportError::Kind::io, true},
                        {TransportError::Kind::handshake_incomplete, true},
                        {TransportError::Kind::protocol, false},
                        {TransportError::Kind::other, false}};
  for (const auto& c : cases) {
    auto error = ws_client::classify_connect_failure(TransportError{c.kind, "detail"}, 1, 2);
    const auto& failed = error.as<WsClientError::ConnectFailed>();
    EXPECT_EQ(failed.retryable, c.retryable);
    EXPECT_FALSE(failed.status);
    EXPECT_FALSE(failed.auth);
    EXPECT_FALSE(failed.retry_after);
  }
}

TEST(RetryAfter, ReadsWholeSecondsClampedToOneToThirty) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 1},     {"4", 4},        {"30", 30},  {"120", 30}, {"+7", 7},         {"-3", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"5s", std::nullopt}, {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"18446744073709551615", 30}, {"4\x01", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(ws_client::parse_retry_after({{"Retry-After", value}}), expected) << value;
  }
  EXPECT_EQ(ws_client::parse_retry_after({{"x", "1"}, {"retry-after", "9"}, {"RETRY-AFTER", "2"}}), 9u);
  EXPECT_EQ(ws_client::parse_retry_after({}), std::nullopt);
  auto limited = ws_client::classify_connect_failure(TransportError::http(429, "", {{"Retry-After", "4"}}), 3, 3);
  EXPECT_EQ(ws_client::retry_after(limited), 4u);
  EXPECT_EQ(ws_client::retry_after(WsClientError{WsClientError::ConnectRetriesExhausted{7, "x", 3}}), 7u);
  EXPECT_EQ(ws_client::retry_after(WsClientError{WsClientError::Timeout{}}), std::nullopt);
}

TEST(WsClientError, DisplayAndDebugTexts) {
  const std::tuple<WsClientError, std::string, std::string> cases[] = {
      {{WsClientError::Unknown{}}, "unknown error", "Unknown"},
      {{WsClientError::InvalidRequest{"bad"}}, "invalid request: bad", "InvalidRequest(bad)"},
      {{WsClientError::ConnectTimeout{3, 3}}, "connect timeout on attempt 3/3", "ConnectTimeout(3/3)"},
      {{WsClientError::ConnectRetriesExhausted{std::nullopt, "last", 3}},
       "connect retries exhausted after 3 attempts: last", "ConnectRetriesExhausted(3, retry_after=None, last)"},
      {ws_client::remote_closed_error(1011, "Internal error"), "remote closed websocket with code 1011: Internal error",
       "RemoteClosed(code=Some(1011), reason=Internal error)"},
      {ws_client::remote_closed_error(std::nullopt, "r"), "remote closed websocket: r", "RemoteClosed(code=None, reason=r)"},
      {ws_client::remote_closed_error(1011, ""), "remote closed websocket with code 1011: ",
       "RemoteClosed(code=Some(1011), reason=)"},
      {{WsClientError::Connection{TransportError{TransportError::Kind::io, "reset"}}}, "reset", "Connection(reset)"},
      {{WsClientError::ParseError{"p"}}, "message parse error: p", "ParseError(p)"},
      {{WsClientError::Timeout{}}, "timeout error", "Timeout(Elapsed(()))"},
      {{WsClientError::SendError{"queue full"}}, "send error", "SendError(queue full)"},
  };
  for (const auto& [error, display, debug] : cases) {
    EXPECT_EQ(error.to_string(), display);
    EXPECT_EQ(error.debug_string(), debug);
  }
  EXPECT_FALSE(ws_client::is_retryable(WsClientError{WsClientError::Timeout{}}));
  EXPECT_TRUE(ws_client::is_retryable(WsClientError{WsClientError::ConnectTimeout{1, 3}}));
}

TEST(RedactedRequest, ShowsOnlyTechnicalHeadersAndRedactsQueryValues) {
  const std::string text = ws_client::redacted_request(
      "wss://user:pw@api.example.com/v1/listen?model=nova&token=abc",
      {{"Authorization", "Token sk-secret"},
       {"X-Api-Key", "k"},
       {"User-Agent", "ws-client/0.1.0"},
       {"proxy-authorization", "barekey"},
       {"Host", "api.example.com"},
       {"Accept", "caf\xc3\xa9"}});
  EXPECT_EQ(text,
            "RedactedRequest { uri: \"wss://%3Credacted%3E:%3Credacted%3E@api.example.com/v1/listen"
            "?model=%3Credacted%3E&token=%3Credacted%3E\", headers: {\"accept\": \"<non-utf8>\", "
            "\"authorization\": \"Token <redacted>\", \"host\": \"api.example.com\", "
            "\"proxy-authorization\": \"<redacted>\", \"user-agent\": \"ws-client/0.1.0\", "
            "\"x-api-key\": \"<redacted>\"} }");
  EXPECT_EQ(ws_client::redacted_request("not a uri", {}), "RedactedRequest { uri: \"<redacted-uri>\", headers: {} }");
}

}  // namespace
