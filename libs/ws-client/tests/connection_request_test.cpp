#include "ws-client/connection_request.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RequestUri, AcceptsSocketUrlsAndNeverEchoesARejectedOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"wss://api.example.com/v1/listen?model=x&key=secret", "ok"},
      {"ws://127.0.0.1:8080/listen", "ok"},
      {"ws://[::1]:50060/v1/listen", "ok"},
      {"wss://api.example.com/v1 listen?key=secret", "URI holds white space or a control character"},
      {"wss://api.example.com/v1\r\nx: y", "URI holds white space or a control character"},
      {"ftp://api.example.com/?key=secret", "URI scheme must be ws, wss, http or https"},
      {"wss:///path?key=secret", "URI has no host"},
      {"wss://api.example.com/#key=secret", "URI has a fragment"},
      {"", "empty URI"},
      {"wss://api.example.com:99999/?key=secret", "URI has an invalid port"},
      {"wss://api.example.com:0/", "URI has an invalid port"},
      {"ws://127.0.0.1.example.com/listen?key=secret", "invalid URI syntax"},
  };
  for (const auto& [in, out] : cases) {
    auto parsed = ws_client::parse_request_uri(in);
    EXPECT_EQ(parsed ? std::string("ok") : parsed.error(), out) << in;
    if (!parsed) { EXPECT_EQ(parsed.error().find("secret"), std::string::npos); }
  }
}

TEST(RedactedUri, HidesQueryValuesAndUserInformation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"wss://api.example.com/v1/listen?model=nova&token=abc",
       "wss://api.example.com/v1/listen?model=%3Credacted%3E&token=%3Credacted%3E"},
      {"wss://user:pw@host.example/ws?api_key=Bearer+k",
       "wss://%3Credacted%3E:%3Credacted%3E@host.example/ws?api_key=%3Credacted%3E"},
      {"wss://api.example.com/v2/live", "wss://api.example.com/v2/live"},
      {"not a url", "<redacted-uri>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ws_client::redacted_uri(in), out) << in;
}

}  // namespace
