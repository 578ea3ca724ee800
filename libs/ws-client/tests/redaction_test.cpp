#include "ws-client/redaction.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Redaction, EveryOccurrenceOfEverySecretInOnePass) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string redacted;
  };
  const Case cases[] = {
      {"bad key sk-1 (sk-1)", {"sk-1"}, "bad key [redacted] ([redacted])"},
      {"Token sk-1 refused", {"sk-1", "Token sk-1"}, "[redacted] refused"},  // the longer one where both start
      {"sk-1sk-1", {"sk-1"}, "[redacted][redacted]"},
      {"no secret here", {"sk-1", ""}, "no secret here"},
      {"", {"sk-1"}, ""},
      {"red", {"re", "d"}, "[redacted][redacted]"},  // the marker itself is never searched again
      {"abcabc", {"bca"}, "a[redacted]bc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_client::redact_secrets(c.text, c.secrets), c.redacted) << c.text;
}

TEST(Redaction, ARequestsSecretsAreItsKeyAndItsNonTechnicalHeaderValues) {
  ws_client::ConnectionRequest request{"wss://api.example.com/v1/listen?model=x", {}, {}};
  request.headers = {{"Authorization", "Token sk-1"},
                     {"User-Agent", "ws-client/0.1.0"},
                     {"x-device-fingerprint", "0123abcd"},
                     {"Host", "api.example.com"}};
  request.secrets = {"sk-2"};
  EXPECT_EQ(ws_client::request_secrets(request),
            (std::vector<std::string>{"0123abcd", "Token sk-1", "sk-1", "sk-2"}));

  ws_client::WsClientError closed = ws_client::remote_closed_error(4001, "bad key sk-2");
  ws_client::redact_error(closed, ws_client::request_secrets(request));
  EXPECT_EQ(closed.to_string(), "remote closed websocket with code 4001: bad key [redacted]");
  ws_client::WsClientError refused{ws_client::WsClientError::Connection{
      ws_client::TransportError::http(401, "Token sk-1 refused", {{"www-authenticate", "sk-1"}})}};
  ws_client::redact_error(refused, ws_client::request_secrets(request));
  const auto& error = refused.as<ws_client::WsClientError::Connection>().error;
  EXPECT_EQ(error.body, "[redacted] refused");
  EXPECT_EQ(error.response_headers.at(0).second, "[redacted]");
}

}  // namespace
