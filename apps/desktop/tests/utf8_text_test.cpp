// Trimming of texts from the environment and the file system.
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

}  // namespace
}  // namespace brevanto
