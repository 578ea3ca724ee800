#include "tracing/redaction.hpp"

#include <gtest/gtest.h>

namespace tracing {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

const std::optional<std::string> kHome = "/home/user1";

TEST(RedactLogText, ReplacesPersonalDataAndSecrets) {
  const Case cases[] = {
      // home folder: plain, case-sensitive prefix text
      {"open /home/user1/Documents/a.txt", "open [HOME]/Documents/a.txt"},
      {"/HOME/user1/x and /home//user1", "/HOME/user1/x and /home//user1"},
      {"/home/user10/x", "[HOME]0/x"},
      // e-mail addresses, before IPv4
      {"from alice.smith+x@example.co.uk now", "from [EMAIL_REDACTED] now"},
      {"to a@1.2.3.4.example.com", "to [EMAIL_REDACTED]"},
      {"user@10.0.0.1", "user@[IP_REDACTED]"},
      {"a@b@c.com", "a@[EMAIL_REDACTED]"},
      // IPv4-shaped, valid or not, Unicode digits too
      {"peer 999.999.999.999 v1.2.3.4", "peer [IP_REDACTED] v1.2.3.4"},
      {"version 1.2.3.4 ok", "version [IP_REDACTED] ok"},
      {"\xD9\xA1\xD9\xA9\xD9\xA2.\xD9\xA1.\xD9\xA1.\xD9\xA1", "[IP_REDACTED]"},
      // IPv6-shaped: addresses, MAC addresses, clock times after a space but not after "T"
      {"addr 2001:0db8:85a3:0000:0000:8a2e:0370:7334", "addr [IP_REDACTED]"},
      {"mac aa:bb:cc:dd:ee:ff", "mac [IP_REDACTED]"},
      {"at 10:58:33 done", "at [IP_REDACTED] done"},
      {"2025-03-04T10:58:33.000001Z INFO", "2025-03-04T10:58:33.000001Z INFO"},
      {"2001:db8::8a2e:370:7334", "2001:db8::[IP_REDACTED]"},
      {"fe80::1", "fe80::1"},
      // UUIDs in either case; without dashes they stay
      {"id 550E8400-E29B-41D4-A716-446655440000.", "id [ID_REDACTED]."},
      {"id 550e8400-e29b-41d4-a716-446655440000", "id [ID_REDACTED]"},
      {"550e8400e29b41d4a716446655440000", "550e8400e29b41d4a716446655440000"},
      {"token=550e8400-e29b-41d4-a716-446655440000", "token=[ID_REDACTED]"},
      // bearer values, key word and spacing kept as written
      {"Authorization: BeArEr\tabc.DEF-123_x~+/=", "Authorization: BeArEr\t[SECRET_REDACTED]"},
      {"msg=\"sent Bearer abcdefgh123\"", "msg=\"sent Bearer [SECRET_REDACTED]\""},
      {"bearer abcdefg", "bearer abcdefg"},
      // the key words of the original rule
      {"api key: sk-12345678", "api key: [SECRET_REDACTED]"},
      {"api_key=sk-12345678", "api_key=[SECRET_REDACTED]"},
      {"API-KEY:sk-12345678", "API-KEY:[SECRET_REDACTED]"},
      {"apikey= sk-12345678", "apikey= [SECRET_REDACTED]"},
      {"token=abcdefgh", "token=[SECRET_REDACTED]"},
      {"token=abcdefg", "token=abcdefg"},
      {"token=abcdefgh12,rest", "token=[SECRET_REDACTED],rest"},
      // prefixed, camelCase, quoted and JSON forms
      {"access_token=abcdefgh123", "access_token=[SECRET_REDACTED]"},
      {"GET /cb?access_token=abc123def456&x=1", "GET /cb?access_token=[SECRET_REDACTED]&x=1"},
      {"refresh-token: r1.abcdefgh", "refresh-token: [SECRET_REDACTED]"},
      {"x-api-key: abcdefgh1234", "x-api-key: [SECRET_REDACTED]"},
      {"clientSecret=Zm9vYmFyYmF6", "clientSecret=[SECRET_REDACTED]"},
      {"password: hunter22x", "password: [SECRET_REDACTED]"},
      {"private_key=MIIEvQIBADANBg", "private_key=[SECRET_REDACTED]"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [SECRET_REDACTED]"},
      {"{\"token\":\"abc\"}", "{\"token\":\"[SECRET_REDACTED]\"}"},
      {"{\"access_token\": \"eyJhbGciOi.x y\", \"n\": 1}", "{\"access_token\": \"[SECRET_REDACTED]\", \"n\": 1}"},
      {"{'api_key': 'k'}", "{'api_key': '[SECRET_REDACTED]'}"},
      {"api_key=\"sk live with space\"", "api_key=\"[SECRET_REDACTED]\""},
      {"body=\"{\\\"refresh_token\\\":\\\"r1-secret\\\"}\"", "body=\"{\\\"refresh_token\\\":\\\"[SECRET_REDACTED]\\\"}\""},
      // look-alikes that are not credentials
      {"max_tokens=1024 tokens: 12345678", "max_tokens=1024 tokens: 12345678"},
      {"hotkey=ctrl+shift+space token_count=12345678", "hotkey=ctrl+shift+space token_count=12345678"},
      {"{\"token\":\"\"} token: null", "{\"token\":\"\"} token: null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_log_text(c.input, kHome), c.expected) << c.input;
  }
}

TEST(RedactLogText, IsStableOnItsOwnOutputAndSkipsAnUnusableHome) {
  const std::string once = redact_log_text("token=\"abc\" a@b.io 1.2.3.4 bearer abcdefghij", kHome);
  EXPECT_EQ(redact_log_text(once, kHome), once);
  EXPECT_EQ(redact_log_text("/a/b", std::string("/")), "/a/b");
  EXPECT_EQ(redact_log_text("/a/b", std::string()), "/a/b");
}

TEST(ExpectedProviderError, MatchesPhrasesInAnyCase) {
  EXPECT_TRUE(is_expected_provider_error("Error code: 429 - {'code': 'INSUFFICIENT_QUOTA'}"));
  EXPECT_TRUE(is_expected_provider_error("See Plans & Billing"));
  EXPECT_TRUE(is_expected_provider_error("402 Payment Required"));
  EXPECT_TRUE(is_expected_provider_error("Invalid X-API-Key"));
  EXPECT_TRUE(is_expected_provider_error("invalid api \xE2\x84\xAA" "ey"));  // KELVIN SIGN lower-cases to k
  EXPECT_FALSE(is_expected_provider_error("quota almost used"));
  EXPECT_FALSE(is_expected_provider_error("invalid  api key"));
  EXPECT_FALSE(is_expected_provider_error(""));
}

TEST(SecretFieldName, KnowsCredentialNames) {
  for (const char* name : {"token", "access_token", "refreshToken", "api_key", "API-KEY", "apikey", "client_secret",
                           "password", "db_passwd", "Authorization", "private_key"}) {
    EXPECT_TRUE(is_secret_field_name(name)) << name;
  }
  for (const char* name : {"max_tokens", "key", "monkey", "hotkey", "token_count", "secret_name", "path"}) {
    EXPECT_FALSE(is_secret_field_name(name)) << name;
  }
}

TEST(RedactLogLines, DropsProviderErrorLinesAndRepairsUtf8) {
  EXPECT_EQ(redact_log_lines("a 1.2.3.4\nquota: Insufficient_Quota\nb\n", kHome), "a [IP_REDACTED]\nb\n");
  EXPECT_EQ(redact_log_lines("bad \xFF\xC3 end", kHome), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace
}  // namespace tracing
