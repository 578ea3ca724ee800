// Trimming and display of texts from the environment and the file system.
#include <gtest/gtest.h>

#include <string>

#include "utf8_text.hpp"

namespace brevanto {
namespace {

TEST(Utf8Text, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  key  ", "key"},
      {"\t\n\v\f\r key \r\n", "key"},
      {"\u00a0\u3000key\u2028\u202f", "key"},  // no-break, ideographic, line separator
      {"a b\u00a0c", "a b\u00a0c"},            // inner space stays
      {"\u200bkey\u200b", "\u200bkey\u200b"},  // zero-width space is not White_Space
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},      // letters that end in continuation bytes
      {" \u2003 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Utf8Text, ReplacesEachMaximalIllFormedSubpart) {
  const struct {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain \u00e9", "plain \u00e9", true},
      {"a\xffz", "a\ufffdz", false},
      {"a\xe2\x82z", "a\ufffdz", false},               // truncated three-byte sequence: one
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd", false},   // encoded surrogate: three
      {"\xc0\xaf", "\ufffd\ufffd", false},             // overlong: two
      {"\xf0\x9f\x98", "\ufffd", false},               // cut-off emoji at the end: one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
  }
}

}  // namespace
}  // namespace brevanto
