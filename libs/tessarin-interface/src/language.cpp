#include "tessarin-interface/language.hpp"

#include <algorithm>
#include <array>

namespace tessarin_interface {
namespace {

constexpr std::string_view kCodes =
    "aaabaeafakamanarasavayazbabebgbhbibmbnbobrbscacechcocrcscucvcydadedvdzeeeleneoeseteufaff"
    "fifjfofrfygagdglgngugvhahehihohrhthuhyhziaidieigiiikioisitiujajvkakgkikjkkklkmknkokrkskukv"
    "kwkylalblglilnloltlulvmgmhmimkmlmnmrmsmtmynanbndnengnlnnnonrnvnyocojomorospapiplpsptqurmrn"
    "rorurwsascsdsesgsiskslsmsnsosqsrssstsusvswtatetgthtitktltntotrtstttwtyugukuruzvevivowawo"
    "xhyiyozazhzu";
static_assert(kCodes.size() == 2 * kLanguageCodeCount);

constexpr std::array<std::string_view, 25> kParakeetV3 = {
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool is_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

std::string_view language_iso639_1_code(LanguageCode code) {
  return kCodes.substr(2 * static_cast<std::size_t>(code), 2);
}

std::string LanguageCodeError::to_string() const {
  return "invalid value for LanguageCode: " + input;
}

std::expected<LanguageCode, LanguageCodeError> parse_language_code(std::string_view text) {
  if (text.size() == 2) {
    for (std::size_t i = 0; i < kLanguageCodeCount; ++i) {
      if (kCodes.substr(2 * i, 2) == text) return static_cast<LanguageCode>(i);
    }
  }
  return std::unexpected(LanguageCodeError{std::string(text)});
}

std::expected<Language, LanguageParseError> parse_language(std::string_view text) {
  std::vector<std::string_view> subtags;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      subtags.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  // Only ASCII letters can name a code, so ASCII lower-casing decides the same as full lower-casing.
  std::string first = lowered(subtags.front());
  if (first == "bho") first = "bh";
  if (first == "fil") first = "tl";
  auto code = parse_language_code(first);
  if (!code) return std::unexpected(LanguageParseError{std::string(text)});

  Language out{*code, std::nullopt, std::nullopt, {}};
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    std::string_view tag = subtags[i];
    if (tag.size() == 1) break;
    if (tag.size() == 4 && all_of(tag, is_ascii_alpha)) {
      if (!out.script && !out.region && out.variants.empty()) {
        std::string script = lowered(tag);
        script[0] = upper(script[0]);
        out.script = std::move(script);
        continue;
      }
    }
    bool region_shape = (tag.size() == 2 && all_of(tag, is_ascii_alpha)) ||
                        (tag.size() == 3 && all_of(tag, is_ascii_digit));
    if (region_shape) {
      if (!out.region && out.variants.empty()) {
        std::string region(tag);
        for (char& c : region) c = upper(c);
        out.region = std::move(region);
      }
      continue;
    }
    bool variant_shape = all_of(tag, is_alnum) &&
                         ((tag.size() >= 5 && tag.size() <= 8) ||
                          (tag.size() == 4 && is_ascii_digit(tag[0])));
    if (variant_shape) out.variants.push_back(lowered(tag));
  }
  return out;
}

std::string language_tag(const Language& language) {
  std::string out(language_iso639_1_code(language.iso639));
  if (language.script) out += "-" + *language.script;
  if (language.region) out += "-" + *language.region;
  for (const auto& variant : language.variants) out += "-" + variant;
  return out;
}

bool is_parakeet_v3_language(const Language& language) {
  return std::ranges::find(kParakeetV3, language_iso639_1_code(language.iso639)) != kParakeetV3.end();
}

bool language_matches_any(const Language& language, std::span<const std::string_view> codes) {
  auto listed = [&](std::string_view text) { return std::ranges::find(codes, text) != codes.end(); };
  std::string tag = language_tag(language);
  if (listed(tag)) return true;
  if (language.region && all_of(*language.region, is_ascii_alpha)) {
    std::string code_region = std::string(language_iso639_1_code(language.iso639)) + "-" + *language.region;
    if (code_region == tag) return false;
    return listed(code_region);
  }
  return listed(language_iso639_1_code(language.iso639));
}

}  // namespace tessarin_interface
