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

}  // namespace
}  // namespace web_url
