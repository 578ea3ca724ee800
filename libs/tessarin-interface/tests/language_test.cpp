#include "tessarin-interface/language.hpp"

#include <gtest/gtest.h>

namespace ti = tessarin_interface;

namespace {

std::string outcome(std::string_view text) {
  auto parsed = ti::parse_language(text);
  return parsed ? ti::language_tag(*parsed) : "error: " + parsed.error().to_string();
}

TEST(ParseLanguage, NormalisesTags) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en-US", "en-US"},           {"EN_us", "en-US"},          {"zh-hant-tw", "zh-Hant-TW"},
      {"es-419", "es-419"},         {"sr-Latn-RS", "sr-Latn-RS"}, {"de-DE-1996", "de-DE-1996"},
      {"ca-ES-valencia", "ca-ES-valencia"}, {"en-US-x-twain", "en-US"}, {"zh-yue-HK", "zh-HK"},
      {"en--US", "en-US"},          {"fil-PH", "tl-PH"},         {"bho-IN", "bh-IN"},
      {"de-1996-DE", "de-1996"},    {"en-US-Latn", "en-US"},     {"en", "en"},
      {"haw-US", "error: Invalid language code: haw-US"},
      {"gsw-CH", "error: Invalid language code: gsw-CH"},
      {"qps-ploc", "error: Invalid language code: qps-ploc"},
      {"x-klingon", "error: Invalid language code: x-klingon"},
      {"", "error: Invalid language code: "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(outcome(in), out) << in;
}

TEST(ParseLanguageCode, AcceptsOnlyExactLowerCaseCodes) {
  EXPECT_EQ(ti::parse_language_code("or").value(), ti::LanguageCode::or_);
  EXPECT_EQ(ti::language_iso639_1_code(ti::LanguageCode::zu), "zu");
  EXPECT_EQ(ti::language_iso639_1_code(ti::LanguageCode::aa), "aa");
  for (std::string_view bad : {"EN", "eng", "en-US", " en", ""}) {
    EXPECT_FALSE(ti::parse_language_code(bad)) << bad;
  }
}

TEST(LanguageMatchesAny, FullTagThenLetterRegionElseBareCode) {
  const std::string_view list[] = {"de", "en-US", "es", "zh-Hant", "pt-BR"};
  const std::pair<std::string_view, bool> cases[] = {
      {"de", true},     {"de-CH", false},  // a letter region never falls back to the code
      {"en-US", true},  {"en", false},     {"es-419", true},  // numeric region: bare code
      {"zh-Hant", true}, {"zh-Hant-TW", false}, {"pt-Latn-BR", true},
  };
  for (const auto& [tag, expected] : cases) {
    EXPECT_EQ(ti::language_matches_any(ti::parse_language(tag).value(), list), expected) << tag;
  }
}

TEST(ParakeetV3, IgnoresRegionAndScript) {
  EXPECT_TRUE(ti::is_parakeet_v3_language(ti::parse_language("uk-UA").value()));
  EXPECT_TRUE(ti::is_parakeet_v3_language(ti::parse_language("mt").value()));
  EXPECT_FALSE(ti::is_parakeet_v3_language(ti::parse_language("ja").value()));
}

}  // namespace
