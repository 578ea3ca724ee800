#include <auth-session/base64.hpp>
#include <auth-session/claims.hpp>

#include <gtest/gtest.h>

namespace {

using namespace auth_session;

std::string piece(const std::string& json) { return encode_base64(json, Base64::url_unpadded); }

TEST(DecodeClaims, ReadsSubAndEmailWithoutLookingAtTheSignature) {
  EXPECT_EQ(decode_claims("h." + piece(R"({"sub":"u1","email":"a@b","role":"x"})") + ".sig"),
            (Claims{"u1", "a@b"}));
  EXPECT_EQ(decode_claims("." + piece(R"( {"sub":"u1","email":null} )") + "."), (Claims{"u1", std::nullopt}));
}

TEST(DecodeClaims, RefusesMalformedTokens) {
  const std::string payload = R"({"sub":"u1"})";
  // The standard alphabet's "+" and "/" in place of "-" and "_".
  const std::string plus = encode_base64(R"({"sub":"~~~"})", Base64::url_unpadded);
  const std::string slash = encode_base64(R"({"sub":"??~"})", Base64::url_unpadded);
  ASSERT_TRUE(plus.find('-') != std::string::npos && slash.find('_') != std::string::npos);
  for (const std::string& token : {
           "h." + piece(payload),                           // two pieces
           "h." + piece(payload) + ".s.t",                  // four pieces
           "h." + piece(payload) + "=.s",                   // padding
           "h." + std::string(plus).replace(plus.find('-'), 1, "+") + ".s",
           "h." + std::string(slash).replace(slash.find('_'), 1, "/") + ".s",
           "h." + piece(payload) + "A.s",                   // one symbol left in the last group
           // libsodium alone reads a byte above 0x7F as the last symbol of the alphabet
           "h." + std::string(slash).replace(slash.find('_'), 1, "\xa9") + ".s",
           "h." + piece(R"({"email":"e"})") + ".s",         // no sub
           "h." + piece(R"({"sub":"a","sub":"b"})") + ".s",  // sub twice
           "h." + piece(R"({"sub":"a","email":1})") + ".s",
           "h." + piece(R"(["a","b"])") + ".s",
           "h." + piece(R"({"sub":"a"} x)") + ".s",
       })
    EXPECT_EQ(decode_claims(token), std::nullopt) << token;
}

}  // namespace
