// Deep-link parsing: the route key (scheme ignored, host case, slashes, escapes), the JSON form, and
// the query decoder's tables (defaults, repeats, escapes, brackets, UTF-8, positions).
#include "deeplink2-plugin/links.hpp"

#include <json/write.hpp>

#include <gtest/gtest.h>

#include <random>

namespace deeplink2_plugin {
namespace {

std::string outcome(std::string_view link) {
  auto parsed = parse_deep_link(link);
  return parsed ? json::to_text(*parsed) : parsed.error().debug_text();
}

TEST(DeepLinkTest, RouteKeysAndTheJsonForm) {
  const std::string empty_auth =
      R"({"to":"/auth/callback","search":{"access_token":"","refresh_token":"","code":null,"state":null}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"corvane://auth/callback", empty_auth},
      {"local://auth/callback", empty_auth},
      {"brevanto-dev://auth/callback#frag", empty_auth},
      {"corvane://auth//callback", empty_auth},
      {"corvane://auth/callback/", R"(UnknownPath("auth/callback/"))"},
      {"corvane:///auth/callback", R"(UnknownPath("/auth/callback"))"},
      {"corvane:auth/callback", R"(UnknownPath("/auth/callback"))"},
      {"corvane://auth", R"(UnknownPath("auth"))"},
      {"corvane://Auth/callback", R"(UnknownPath("Auth/callback"))"},
      {"https://Auth/callback", empty_auth},  // a web scheme's host is lower-cased
      {"corvane://auth/call%62ack", R"(UnknownPath("auth/call%62ack"))"},
      {"corvane://share/open?id=1", R"(UnknownPath("share/open"))"},
      {"auth/callback", "UrlParse(invalid absolute URL)"},
      // The query and fragment are checked apart from the rest: as strictly as the whole URL.
      {"corvane://auth/callback?code=a b", "UrlParse(invalid absolute URL)"},
      {"corvane://auth/callback?code=%zz", "UrlParse(invalid absolute URL)"},
      {"corvane://auth/callback?code=1#a#b", "UrlParse(invalid absolute URL)"},
      {"corvane://au th/callback?code=1", "UrlParse(invalid absolute URL)"},
      {"corvane://auth/callback#x?code=1", empty_auth},  // a "?" in the fragment starts no query
      {"corvane://auth/callback?code=&state", R"({"to":"/auth/callback","search":{"access_token":"","refresh_token":"","code":"","state":null}})"},
      {"corvane://onboarding-demo/complete?x=1#y", R"({"to":"/onboarding-demo/complete","search":{}})"},
      {"corvane://onboarding-demo/complete?a=&a=1", "QueryDecode(syntax: parsing failed with error: 'Multiple values for the same key' at position: 7)"},
      {"corvane://integration/callback?status=ok", "QueryDecode(record: missing field `integration_id`)"},
      {"corvane://integration/callback", "QueryDecode(record: missing field `integration_id`)"},
      {"corvane://integration/callback?integration_id=g", "QueryDecode(record: missing field `status`)"},
      {"corvane://integration/callback?integration_id=g&status=failed&status=success&extra=1",
       R"({"to":"/integration/callback","search":{"integration_id":"g","status":"success","disconnected_connection_id":null,"return_to":null}})"},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(outcome(link), expected) << link;
  EXPECT_EQ(kind_path(*parse_deep_link("x://integration/callback?integration_id=a&status=b")), "/integration/callback");
}

// The plain form's route is found without the URL reader: wherever it gives one, the reader must accept
// the text and give the same route.
TEST(DeepLinkTest, PlainRouteAgreesWithTheUrlReader) {
  EXPECT_EQ(plain_link_route("corvane://auth/callback"), "auth/callback");
  EXPECT_EQ(plain_link_route("corvane:///auth//callback"), "/auth//callback");
  for (std::string_view left_to_reader : {"https://Auth/callback", "CORVANE://auth", "corvane://a@b/c", "corvane://a:1/c",
                                          "corvane://a/b%2F", "corvane:auth/callback", "1corvane://a",
                                          "corvane://127.0.0.1.auth/callback"}) {
    EXPECT_EQ(plain_link_route(left_to_reader), std::nullopt) << left_to_reader;
  }
  constexpr std::string_view kPrefixes[] = {"corvane://", "x+y.z-1://", "http://", "wS://", "C://", "c:", "1c://", "://", "",
                                            "corvane://1.2.3.4"};
  constexpr std::string_view kAlphabet = "aZ09-._~!$&'()*+,;=:@/%41[] \"|^`{}";
  std::mt19937 random(41);
  std::uniform_int_distribution<std::size_t> prefix(0, std::size(kPrefixes) - 1), pick(0, kAlphabet.size() - 1), length(0, 16);
  int plain = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text(kPrefixes[prefix(random)]);
    for (std::size_t n = length(random); n > 0; --n) text += kAlphabet[pick(random)];
    const auto route = plain_link_route(text);
    if (!route) continue;
    ++plain;
    const auto url = web_url::parse_url(text);
    ASSERT_TRUE(url) << text;
    ASSERT_EQ(*route, link_route(*url)) << text;
  }
  EXPECT_GT(plain, 500);
}

TEST(DeepLinkQueryTest, ValuesRepeatsAndEscapes) {
  const auto status = [](std::string_view query) -> std::string {
    auto r = decode_integration_callback_query(std::string("integration_id=i&") + std::string(query));
    return r ? r->status : "error: " + r.error().to_string();
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status=a&status=b", "b"},
      {"status=a&status=", ""},
      {"status", ""},
      {"%73tatus=x", "x"},
      {"status=a+b%2Bc", "a b+c"},
      {"status=%zz", "%zz"},
      {"status=%%41", "%%41"},
      {"status=%4", "%4"},
      {"status=%", "%"},
      {"status=a=b", "a=b"},
      {"status;x=1&status=y", "y"},
      {"Status=x&status=y", "y"},
      {"status+=x&status=y", "y"},
      {"status%5Bx%5D=1&status=y", "y"},
      {"status[]=x&status[]=y", "y"},
      {"status[x]=1", "error: invalid type: map, expected a string"},
      {"status[0]=1", "error: invalid type: sequence, expected a string"},
      {"status=%FF", "error: invalid UTF-8 at byte 0"},
      {"status=ok&other=%FF", "ok"},
      {"status=ok&%FF=1", "error: invalid UTF-8 at byte 0"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(status(query), expected) << query;

  auto twice = decode_integration_callback_query("status=&status=x");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "parsing failed with error: 'Multiple values for the same key' at position: 17");
  EXPECT_EQ(decode_integration_callback_query("status&status=x").error().position, 16u);
  auto return_to = decode_integration_callback_query("integration_id=i&status=s&return_to=%2Fx%3Fa%3D1%26b%3D2");
  EXPECT_EQ(return_to->return_to, "/x?a=1&b=2");
  EXPECT_EQ(decode_integration_callback_query("&&").error().message, "missing field `integration_id`");
  EXPECT_EQ(decode_integration_callback_query("%FF=1").error().kind, QueryDecodeError::Kind::encoding);  // before missing fields
  EXPECT_EQ(decode_onboarding_demo_complete_query("%FF=1").error().kind, QueryDecodeError::Kind::encoding);
  auto bracket = decode_auth_callback_query("a%5B%FF%5D=1");
  ASSERT_FALSE(bracket);
  EXPECT_NE(bracket.error().message.find("Invalid field contains an encoded bracket"), std::string::npos);

  auto auth = decode_auth_callback_query("code&access_token&refresh_token=&state=s");
  ASSERT_TRUE(auth);
  EXPECT_EQ(*auth, (AuthCallbackSearch{"", "", std::nullopt, "s"}));
  EXPECT_EQ(*decode_auth_callback_query(""), AuthCallbackSearch{});
  EXPECT_EQ(decode_integration_callback_query("integration_id=i&status=a&status=b", {.repeats_are_errors = true}).error().message,
            "multiple values provided for non-sequence field");
}

// Long values are decoded in 64-byte chunks and 16-byte blocks: each form of "+" and "%" at every
// position of a value long enough for both and a tail, and at its very end; bytes that are not UTF-8,
// escaped, raw or kept beside a "%", fail wherever they stand; many forms in one value.
TEST(DeepLinkQueryTest, EscapesAtEveryPositionOfALongValue) {
  constexpr std::string_view kPlain = "ghijklmnopqrstuvwxyz";
  const std::vector<std::pair<std::string, std::optional<std::string>>> pieces = {
      {"%41", "A"},     {"%2b", "+"},     {"+", " "},         {"%41%42", "AB"},     {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%zz", "%zz"},   {"%4", "%4"},     {"%", "%"},         {"%%41", "%%41"},     {"%4%41", "%4%41"},
      {std::string(kPlain) + std::string(kPlain), std::string(kPlain) + std::string(kPlain)},
      {"%FF", std::nullopt}, {"\xFF", std::nullopt}, {"%\xFF", std::nullopt}, {"%4\xFF", std::nullopt},
  };
  // Two 64-byte chunks and a tail, of bytes that are no hexadecimal digits (so a "%4" before them stays).
  std::string filler;
  while (filler.size() < 150) filler += kPlain;
  for (const auto& [encoded, decoded] : pieces) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      std::string value = filler;
      value.insert(at, encoded);
      auto auth = decode_auth_callback_query("state=" + value);
      if (!decoded) {
        ASSERT_FALSE(auth) << value;
        ASSERT_EQ(auth.error().kind, QueryDecodeError::Kind::encoding) << value;
        continue;
      }
      std::string expected = filler;
      expected.insert(at, *decoded);
      ASSERT_TRUE(auth) << value;
      ASSERT_EQ(auth->state, expected) << value;
    }
  }
  // Many of them in one value, each followed by a byte that ends it: the value decodes piece by piece.
  std::mt19937 random(41);
  std::uniform_int_distribution<std::size_t> pick(0, 10), count(10, 80);
  for (int i = 0; i < 2000; ++i) {
    std::string value, expected;
    for (std::size_t n = count(random); n > 0; --n) {
      const auto& [encoded, decoded] = pieces[pick(random)];
      value += encoded + "x";
      expected += *decoded + "x";
    }
    auto auth = decode_auth_callback_query("state=" + value);
    ASSERT_TRUE(auth) << value;
    ASSERT_EQ(auth->state, expected) << value;
  }
}

}  // namespace
}  // namespace deeplink2_plugin
