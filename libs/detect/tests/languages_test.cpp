#include "detect/languages.hpp"

#include <gtest/gtest.h>

#include <map>

namespace detect {
namespace {

std::vector<std::string> languages_for(std::map<std::string, std::string> vars) {
  return preferred_ui_languages([&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(PreferredLanguages, FromTheEnvironment) {
  using L = std::vector<std::string>;
  EXPECT_EQ(languages_for({{"LANGUAGE", "de_DE:en::fr_FR.UTF-8@euro"}, {"LANG", "es_ES.UTF-8"}}),
            (L{"de_DE", "en", "fr_FR"}));
  EXPECT_EQ(languages_for({{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "es"}}),
            L{"pt_BR"});
  EXPECT_EQ(languages_for({{"LANG", "en_US.UTF-8"}}), L{"en_US"});
  EXPECT_EQ(languages_for({{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US"}}), L{});
  EXPECT_EQ(languages_for({{"LANGUAGE", "C"}, {"LANG", "POSIX"}}), L{});
  EXPECT_EQ(languages_for({}), L{});
}

TEST(PreferredLanguages, TagsAsTheLanguageReaderNormalisesThem) {
  const std::vector<std::string> names = {"en_US", "EN_us",   "zh-hant-tw", "es-419", "de-1996-DE", "en-US-x-twain",
                                          "fil-PH", "bho-IN", "haw-US",     "qps-ploc", "",          "sr_Latn_RS"};
  EXPECT_EQ(preferred_language_tags(names),
            (std::vector<std::string>{"en-US", "en-US", "zh-Hant-TW", "es-419", "de-1996", "en-US", "tl-PH", "bh-IN",
                                      "sr-Latn-RS"}));
}

}  // namespace
}  // namespace detect
