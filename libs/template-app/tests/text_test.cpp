#include "template-app/text.hpp"

#include <gtest/gtest.h>

namespace template_app {
namespace {

TEST(LanguageName, Table) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"en", "English"}, {"EN", "English"}, {"en-US", "English"}, {"en_GB", "English"},
      {"pt-BR", "Portuguese"}, {"pt_BR", "Portuguese"}, {"PT", "Portuguese"}, {"ko", "Korean"}, {"ko-KR", "Korean"},
      {"zh-Hant-TW", "Chinese"}, {"zh-Hant", "Chinese"}, {"el", "Modern Greek"}, {"nb", "Norwegian Bokmål"},
      {"ky", "Kirghiz"}, {"pa", "Panjabi"}, {"de-AT", "German"}, {"ja", "Japanese"}, {"cy", "Welsh"},
      {"\xE2\x84\xAAo", "Korean"},  // the Kelvin sign lower-cases to "k"
      {std::nullopt, "English"}, {"", "English"}, {"-", "English"}, {"eng", "English"}, {"kor", "English"},
      {"fil", "English"}, {"yue", "English"}, {"xx", "English"}, {"iw", "English"}, {"ko KR", "English"},
      {"ko ", "English"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(language_name(code), name) << code.value_or("<none>");
}

TEST(CurrentDate, IsTheUtcCalendarDate) {
  using namespace std::chrono;
  EXPECT_EQ(current_date(sys_days{year{2026} / 1 / 5} + hours{23} + minutes{59}), "2026-01-05");
  EXPECT_EQ(current_date(sys_days{year{2026} / 1 / 6}), "2026-01-06");
  // The earliest day a nanosecond system time point holds still prints as ten characters.
  EXPECT_EQ(current_date(sys_days{year{1678} / 1 / 1}), "1678-01-01");
  EXPECT_EQ(current_date().size(), 10u);
}

TEST(UnknownTemplateVariables, RemovesOnlyTheOfferedNames) {
  EXPECT_TRUE(unknown_template_variables({"language", "current_date"}).empty());
  EXPECT_EQ(unknown_template_variables({"foo", "bar", "language", "Language"}),
            (std::set<std::string>{"Language", "bar", "foo"}));
}

TEST(Escaping, FiveSignsOnly) {
  std::string out;
  append_escaped(out, "\"&'<> é\n");
  EXPECT_EQ(out, "&#34;&#38;&#39;&#60;&#62; é\n");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t\nx y\xC2\xA0\n"), "x y");
  EXPECT_EQ(trim_white_space(" \n "), "");
}

}  // namespace
}  // namespace template_app
