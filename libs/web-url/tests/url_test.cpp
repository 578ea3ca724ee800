// The quick query check against Boost.URL's reading of the same text as a URL's query, on a table and
// on random texts over the characters that matter (allowed, reserved elsewhere, escapes, bytes
// outside ASCII).
#include "web-url/url.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <random>

namespace web_url {
namespace {

bool boost_reads_query(std::string_view query) {
  return boost::urls::parse_absolute_uri("corvane://auth/callback?" + std::string(query)).has_value();
}

TEST(QueryTextTest, AgreesWithReadingItAsPartOfAUrl) {
  for (std::string_view query : {"", "a=1&b=2", "a=%2B%2f", "k[0]=x", "x=%", "x=%2", "x=%zz", "x=a b", "x=/?:@!$'()*+,;=",
                                 "x=\"", "x=\x80", "x=#", "%41", "a=%4"}) {
    EXPECT_EQ(is_query_text(query), boost_reads_query(query)) << query;
  }
  constexpr std::string_view kAlphabet = "aZ09-._~!$&'()*+,;=:@/?%%%fF[]{} \"<>^`|\\\x7f\x80\xff";
  std::mt19937 random(41);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1), length(0, 12);
  for (int i = 0; i < 20000; ++i) {
    std::string query;
    for (std::size_t n = length(random); n > 0; --n) query += kAlphabet[pick(random)];
    ASSERT_EQ(is_query_text(query), boost_reads_query(query)) << query;
  }
}

// Long texts are judged in blocks: every byte value, alone or in an escape's place, at every position
// of a text long enough for two blocks and a tail.
TEST(QueryTextTest, AgreesOnEveryByteAtEveryPositionOfALongText) {
  const std::string plain(40, 'a');
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      std::string alone = plain, after_percent = plain, second_digit = plain;
      alone[at] = c;
      after_percent.replace(at, 2, std::string("%") + c);
      second_digit.replace(at, 3, std::string("%A") + c);
      for (const std::string* query : {&alone, &after_percent, &second_digit}) {
        ASSERT_EQ(is_query_text(*query), boost_reads_query(*query)) << *query << " (byte " << byte << " at " << at << ")";
      }
    }
  }
}

// A host is read whole or the text is no URL: a dotted-decimal start must not pass for a local host
// while another reader sends the request to the longer name.
TEST(ParseUrlTest, AHostIsReadWholeOrTheTextIsRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1.example.com/stt", ""},
      {"http://127.0.0.1example/x", ""},
      {"https://0.0.0.0.a", ""},
      {"ws://10.0.0.1.example.com:443/x", ""},
      {"http://127.0.0.1:8080/stt", "127.0.0.1"},
      {"http://127.0.0.1", "127.0.0.1"},
      {"http://localhost.example.com/", "localhost.example.com"},
      {"wss://[::1]:50060/v1", "[::1]"},
  };
  for (const auto& [text, host] : cases) {
    auto url = parse_url(text);
    EXPECT_EQ(url ? url_host(*url) : std::string(), host) << text;
  }
  EXPECT_FALSE(is_local_host(url_host(*parse_url("http://localhost.example.com/"))));
}

// A text that is no URL says why, in words an error message can carry.
TEST(ParseUrlTest, ARefusalSaysWhy) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "relative URL without a base"},
      {"   ", "relative URL without a base"},
      {"api.example.com/v1", "relative URL without a base"},
      {"/v1/stt", "relative URL without a base"},
      {"1http://example.com", "relative URL without a base"},
      {"https://exa mple.com/v1", "invalid character"},
      {"https://example.com/caf\xC3\xA9", "invalid character"},
      {"https://example.com/%zz", "invalid percent-encoding"},
      {"https://example.com/%4", "invalid percent-encoding"},
      {"https://", "empty host"},
      {"https:///v1", "empty host"},
      {"http:example.com", "empty host"},
      {"http://127.0.0.1.example.com/stt", "invalid host"},
      {"http://[::1/v1", "invalid URL syntax"},
      {"https://example.com/#a#b", "invalid URL syntax"},
  };
  for (const auto& [text, reason] : cases) {
    auto url = parse_url_with_reason(text);
    EXPECT_EQ(url ? "read as " + std::string(url->buffer()) : url.error(), reason) << text;
    EXPECT_FALSE(parse_url(text)) << text;
  }
  EXPECT_EQ(parse_url_with_reason("HTTPS://Example.COM:443").value().buffer(), "https://example.com/");
}

}  // namespace
}  // namespace web_url
