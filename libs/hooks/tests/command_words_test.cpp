#include "hooks/command_words.hpp"

#include <gtest/gtest.h>

#include <map>

namespace hooks {
namespace {

using Words = std::vector<std::string>;

const std::map<std::string, std::string, std::less<>> kEnv = {
    {"TOOL", "/opt/tool"}, {"SPACED", "a b"}, {"EMPTY", ""}, {"BAD", "\xff"}, {"HOME_LIKE", "~/x"}};

std::optional<std::string> lookup(std::string_view name) {
  auto found = kEnv.find(name);
  if (found == kEnv.end()) return std::nullopt;
  return found->second;
}

TEST(CommandWords, ExpandsReferencesAndALeadingTilde) {
  struct Case {
    const char* text;
    std::optional<std::string> expanded;  // none: the expansion fails
  };
  const Case cases[] = {
      {"$TOOL --x", "/opt/tool --x"},
      {"${TOOL}/bin", "/opt/tool/bin"},
      {"${MISSING:-fallback} ${TOOL:-no}", "fallback /opt/tool"},
      {"a$$b $ $- $", "a$b $ $- $"},
      {"~/bin/hook ~ x~", "/home/u/bin/hook ~ x~"},
      {"~", "/home/u"},
      {"~\\hook", "/home/u\\hook"},
      {"~user/hook", "~user/hook"},
      {"$HOME_LIKE", "~/x"},
      {"x${EMPTY}y", "xy"},
      {"${TOOL", "${TOOL"},
      {"run $MISSING", std::nullopt},
      {"${MISSING}", std::nullopt},
      {"$BAD", std::nullopt},
  };
  for (const auto& c : cases) {
    auto expanded = expand_command(c.text, lookup, std::string("/home/u"));
    if (c.expanded) {
      ASSERT_TRUE(expanded) << c.text;
      EXPECT_EQ(*expanded, *c.expanded) << c.text;
    } else {
      EXPECT_FALSE(expanded) << c.text;
    }
  }
  EXPECT_EQ(expand_command("~/hook", lookup, std::nullopt).value(), "~/hook");
}

TEST(CommandWords, SplitsAtUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n\v\f\r ", {}},
      {"\u00a0\u3000", {}},
      {"  prog  arg ", {"prog", "arg"}},
      {"a\u2003b\u0085c", {"a", "b", "c"}},
      {R"("/opt/my tool" 'x y' a\ b)", {"\"/opt/my", "tool\"", "'x", "y'", "a\\", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_words(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace hooks
