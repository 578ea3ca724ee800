#include <auth-session/session.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using auth_session::read_session;
using auth_session::Session;

std::string error_of(const std::string& text) {
  auto read = read_session(text);
  return read ? std::string("read") : read.error().to_string();
}

TEST(SessionReader, AnAccessTokenAloneFillsTheDefaults) {
  auto session = read_session(R"(  {"access_token":"at"} )");
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(*session, (Session{.access_token = "at"}));
}

TEST(SessionReader, ExpiresInTakesAnyNonNegativeNumberRoundedDown) {
  struct Row {
    const char* value;
    std::optional<std::uint64_t> read;
    const char* error;
  };
  for (const auto& row : std::vector<Row>{
           {"3599.9", 3599, nullptr},
           {"1e3", 1000, nullptr},
           {"-0", 0, nullptr},
           {"18446744073709551615", 18446744073709551615ull, nullptr},
           {"null", std::nullopt, nullptr},
           {"-1", {}, "expires_in must be a non-negative number at line 1 column 36"},
           {"1e20", {}, "expires_in is too large at line 1 column 38"},
           {"18446744073709551616", {}, "expires_in is too large at line 1 column 54"},
           {R"("3600")", {}, "invalid type: string, expected a non-negative number at line 1 column 39"},
       }) {
    const std::string text = std::string(R"({"access_token":"a","expires_in":)") + row.value + "}";
    auto session = read_session(text);
    if (row.error) {
      ASSERT_FALSE(session) << row.value;
      EXPECT_EQ(session.error().to_string(), row.error) << row.value;
    } else {
      ASSERT_TRUE(session) << row.value << ": " << session.error().to_string();
      EXPECT_EQ(session->expires_in, row.read) << row.value;
    }
  }
}

TEST(SessionReader, ExpiresAtTakesIntegersOnly) {
  EXPECT_EQ(read_session(R"({"access_token":"a","expires_at":1700000000})")->expires_at, 1700000000u);
  for (const char* value : {"1.7e9", "1700000000.0", "-5", R"("1700000000")"})
    EXPECT_NE(error_of(std::string(R"({"access_token":"a","expires_at":)") + value + "}"), "read") << value;
  EXPECT_EQ(error_of(R"({"access_token":"a","expires_at":1.7e9})"),
            "invalid type: floating point `1700000000.0`, expected u64 at line 1 column 38");
}

TEST(SessionReader, RecordsFailWithTheirOwnMessages) {
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "missing field `access_token` at line 1 column 2"},
           {R"({"access_token":null})", "invalid type: null, expected a string at line 1 column 20"},
           {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token` at line 1 column 34"},
           {R"({"access_token":"a","token_type":null})", "invalid type: null, expected a string at line 1 column 37"},
           {R"({"access_token":"a","user":{"email":"e"}})", "missing field `id` at line 1 column 40"},
           {R"([ "a" ])", "invalid type: sequence, expected struct Session at line 1 column 2"},
           {R"({"access_token":"a","user":{"id":"u","user_metadata":[]}})",
            "invalid type: sequence, expected struct UserMetadata at line 1 column 55"},
           {R"({"access_token":"a","user":{"id":"u","identities":null}})",
            "invalid type: null, expected a sequence at line 1 column 54"},
           {R"({"access_token":"a","user":{"id":"u","app_metadata":{"providers":null}}})",
            "invalid type: null, expected a sequence at line 1 column 69"},
           {R"({"access_token":"a","user":{"id":"u","is_anonymous":"no"}})",
            "invalid type: string, expected a boolean at line 1 column 56"},
           {R"({"access_token":"a"} x)", "trailing characters at line 1 column 22"},
       })
    EXPECT_EQ(error_of(text), error) << text;
}

// The messages are forwarded to the page's console and the log: a token found where a record or a
// number belongs must not appear in them.
TEST(SessionReader, MessagesNeverQuoteAFoundString) {
  const std::string token = "eyJhbGciOi.secret\\\"token";
  for (const std::string& text : {R"({"access_token":"a","user":")" + token + R"("})",
                                  R"({"access_token":"a","expires_in":")" + token + R"("})",
                                  R"({"access_token":"a","expires_at":")" + token + R"("})", R"(")" + token + R"(")"}) {
    const auto error = error_of(text);
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_TRUE(error.starts_with("invalid type: string, expected ")) << error;
  }
}

TEST(SessionReader, UnknownKeysAreKeptAtEveryLevel) {
  auto session = read_session(R"({"access_token":"a","Access_Token":1,"x":[1],"x":{"y":2},
    "user":{"id":"u","user_metadata":{"name":"N","picture":"p","email_verified":null,"k":true},
            "app_metadata":{"provider":"email","providers":["email"],"z":null},
            "identities":[{"id":"i","q":"r"}],"extra_user":1}})");
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(nlohmann::json(session->extra), nlohmann::json::parse(R"({"Access_Token":1,"x":{"y":2}})"));
  const auto& user = *session->user;
  EXPECT_EQ(nlohmann::json(user.extra), nlohmann::json::parse(R"({"extra_user":1})"));
  EXPECT_EQ(user.user_metadata->name, "N");
  EXPECT_FALSE(user.user_metadata->email_verified);
  EXPECT_EQ(nlohmann::json(user.user_metadata->extra), nlohmann::json::parse(R"({"k":true})"));
  EXPECT_EQ(user.app_metadata->providers, std::vector<std::string>{"email"});
  EXPECT_EQ(nlohmann::json(user.app_metadata->extra), nlohmann::json::parse(R"({"z":null})"));
  ASSERT_EQ(user.identities.size(), 1u);
  EXPECT_EQ(nlohmann::json(user.identities[0].extra), nlohmann::json::parse(R"({"q":"r"})"));
  EXPECT_FALSE(read_session(R"({"access_token":"a","user":null})")->user);
}

}  // namespace
