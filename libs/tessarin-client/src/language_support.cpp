#include "tessarin-client/language_support.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>

namespace tessarin_client {
namespace {

using tessarin_interface::Language;
using List = std::span<const std::string_view>;

std::string_view base(const Language& language) { return tessarin_interface::language_iso639_1_code(language.iso639); }

bool listed(List list, std::string_view code) { return std::ranges::find(list, code) != list.end(); }
bool by_tag(const Language& language, List list) { return tessarin_interface::language_matches_any(language, list); }
bool every(Languages languages, auto pred) { return std::all_of(languages.begin(), languages.end(), pred); }
bool every_base_in(Languages languages, List list) {
  return every(languages, [&](const Language& l) { return listed(list, base(l)); });
}

// Combined per-language grades; an empty list gives `empty`.
template <class F>
Grade combined(Languages languages, F grade_of, Grade empty = 0) {
  if (languages.empty()) return empty;
  Grade out = grade_of(languages.front());
  for (std::size_t i = 1; i < languages.size(); ++i) out = combine_grades(out, grade_of(languages[i]));
  return out;
}

// Groups of base codes with a grade each; codes of none of them get `rest`.
Grade grade_by_groups(std::string_view code, std::initializer_list<std::pair<Grade, List>> groups, Grade rest) {
  for (const auto& [grade, list] : groups) {
    if (listed(list, code)) return grade;
  }
  return rest;
}

constexpr std::string_view kParakeet[] = {"bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
                                          "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

// Soniox.
constexpr std::string_view kSoniox4[] = {"ko", "ro", "it", "pt", "es", "vi"};
constexpr std::string_view kSoniox3[] = {"bg", "hu", "fr", "pl", "ru", "bn", "ur", "en", "zh", "bs", "sl", "mr",
                                         "de", "be", "af", "el", "hi", "he"};
constexpr std::string_view kSoniox2[] = {"sq", "da", "gu", "az", "sr", "sv", "te", "no", "sk", "uk",
                                         "ja", "id", "tr", "kk", "sw", "nl", "lt", "hr", "th"};
constexpr std::string_view kSoniox1[] = {"et", "ta", "cs", "ms", "pa", "lv", "fi", "eu", "ca", "ml", "tl", "kn", "fa", "gl"};
constexpr std::string_view kSonioxList[] = {
    "af", "sq", "ar", "az", "eu", "be", "bn", "bs", "bg", "ca", "zh", "hr", "cs", "da", "nl",
    "en", "et", "fi", "fr", "gl", "de", "el", "gu", "he", "hi", "hu", "id", "it", "ja", "kn",
    "kk", "ko", "lv", "lt", "mk", "ms", "ml", "mr", "no", "fa", "pl", "pt", "pa", "ro", "ru",
    "sr", "sk", "sl", "es", "sw", "sv", "tl", "ta", "te", "th", "tr", "uk", "ur", "vi", "cy"};

// AssemblyAI.
constexpr std::string_view kAssemblyLive[] = {"en", "es", "de", "fr", "pt", "it", "tr", "nl", "sv",
                                              "no", "da", "fi", "hi", "vi", "ar", "he", "ja", "zh"};
constexpr std::string_view kAssemblyBatch[] = {
    "en", "es", "fr", "de", "id", "it", "ja", "nl", "pl", "pt", "ru", "tr", "uk", "ca", "ar", "az", "bg", "bs",
    "zh", "cs", "da", "el", "et", "fi", "gl", "hi", "hr", "hu", "ko", "mk", "ms", "no", "ro", "sk", "sv", "th",
    "ur", "vi", "af", "be", "cy", "fa", "he", "hy", "is", "kk", "lt", "lv", "mi", "mr", "sl", "sw", "ta", "am",
    "bn", "gu", "ka", "km", "kn", "lo", "ml", "mn", "mt", "my", "ne", "pa", "ps", "so", "sr", "te", "uz"};

// ElevenLabs.
constexpr std::string_view kEleven4[] = {"be", "bs", "bg", "ca", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                         "gl", "de", "el", "hu", "is", "id", "it", "ja", "kn", "lv", "mk", "ms",
                                         "ml", "no", "pl", "pt", "ro", "ru", "sk", "es", "sv", "tr", "uk", "vi"};
constexpr std::string_view kEleven3[] = {"hy", "az", "bn", "tl", "ka", "gu", "hi", "kk", "lt", "mt",
                                         "zh", "mr", "ne", "or", "fa", "sr", "sl", "sw", "ta", "te"};
constexpr std::string_view kEleven2[] = {"af", "ar", "as", "my", "ha", "he", "jv", "ko", "ky",
                                         "lb", "mi", "oc", "pa", "tg", "th", "uz", "cy"};
constexpr std::string_view kEleven1[] = {"am", "lg", "ig", "ga", "km", "ku", "lo", "mn", "ps",
                                         "sn", "sd", "so", "ur", "wo", "xh", "yo", "zu"};
constexpr std::string_view kEleven0[] = {"ff", "ln", "ny"};

// Gemini.
constexpr std::string_view kGemini3[] = {"ca", "hr", "da", "nl", "en", "fi", "fr", "de", "el", "hi", "it", "ja",
                                         "ko", "zh", "pl", "pt", "ro", "ru", "es", "sv", "tr", "uk", "vi"};
constexpr std::string_view kGemini1[] = {
    "af", "am", "ar", "hy", "as", "az", "be", "bn", "bs", "bg", "my", "yue", "ca", "ceb", "km", "hr", "cs", "da",
    "nl", "en", "et", "fa", "tl", "fi", "fr", "gl", "ka", "de", "el", "gu", "ha", "he", "hi", "hu", "is", "id",
    "it", "ja", "jv", "kn", "kk", "ko", "ky", "lv", "ln", "lt", "mk", "ms", "ml", "mt", "zh", "mr", "mn", "ne",
    "no", "or", "pl", "pt", "pa", "ro", "ru", "sr", "sk", "sl", "es", "sw", "sv", "tg", "te", "th", "tr", "uk",
    "uz", "vi"};

constexpr std::string_view kGladia[] = {
    "af", "sq", "am", "ar", "hy", "as", "az", "ba", "eu", "be", "bn", "bs", "br", "bg", "ca", "zh", "hr", "cs",
    "da", "nl", "en", "et", "fo", "fi", "fr", "gl", "ka", "de", "el", "gu", "ht", "ha", "he", "hi", "hu", "is",
    "id", "it", "ja", "jw", "kn", "kk", "km", "ko", "lo", "la", "lv", "ln", "lt", "lb", "mk", "mg", "ms", "ml",
    "mt", "mi", "mr", "mn", "my", "ne", "no", "nn", "oc", "ps", "fa", "pl", "pt", "pa", "ro", "ru", "sa", "sr",
    "sn", "sd", "si", "sk", "sl", "so", "es", "su", "sw", "sv", "tl", "tg", "ta", "tt", "te", "th", "bo", "tr",
    "tk", "uk", "ur", "uz", "vi", "cy", "wo", "yi", "yo"};
constexpr std::string_view kWhisper[] = {
    "af", "am", "ar", "as", "az", "ba", "be", "bg", "bn", "bo", "br", "bs", "ca", "cs", "cy", "da", "de", "el",
    "en", "es", "et", "eu", "fa", "fi", "fo", "fr", "gl", "gu", "ha", "haw", "he", "hi", "hr", "ht", "hu", "hy",
    "id", "is", "it", "ja", "jw", "ka", "kk", "km", "kn", "ko", "la", "lb", "ln", "lo", "lt", "lv", "mg", "mi",
    "mk", "ml", "mn", "mr", "ms", "mt", "my", "ne", "nl", "nn", "no", "oc", "pa", "pl", "ps", "pt", "ro", "ru",
    "sa", "sd", "si", "sk", "sl", "sn", "so", "sq", "sr", "su", "sv", "sw", "ta", "te", "tg", "th", "tk", "tl",
    "tr", "tt", "uk", "ur", "uz", "vi", "yi", "yo", "zh"};
constexpr std::string_view kMistral[] = {"en", "zh", "hi", "es", "ar", "fr", "pt", "ru", "de", "ja", "ko", "it", "nl"};
constexpr std::string_view kCohere[] = {"ar", "de", "el", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "vi", "zh"};
constexpr std::string_view kCohereArabic[] = {"ar", "en"};
constexpr std::string_view kNari[] = {"ar", "cs", "da", "de", "el", "en", "es", "fa", "fi", "fil",
                                      "fr", "hi", "hu", "id", "it", "ja", "ko", "mk", "ms", "nl",
                                      "pl", "pt", "ro", "ru", "sv", "th", "tr", "vi", "yue", "zh"};
constexpr std::string_view kFasterWhisper[] = {
    "af", "am", "ar", "as", "az", "ba", "be", "bg", "bn", "bo", "br", "bs", "ca", "cs", "cy", "da", "de",
    "el", "en", "es", "et", "eu", "fa", "fi", "fo", "fr", "gl", "gu", "ha", "he", "hi", "hr", "ht", "hu",
    "hy", "id", "is", "it", "ja", "jv", "ka", "kk", "km", "kn", "ko", "la", "lb", "lo", "lt", "lv", "mg",
    "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "ne", "nl", "nn", "no", "oc", "pa", "pl", "ps", "pt",
    "ro", "ru", "sa", "sd", "si", "sk", "sl", "sn", "so", "sq", "sr", "su", "sv", "sw", "ta", "te", "tg",
    "th", "tk", "tl", "tr", "tt", "uk", "ur", "uz", "vi", "yi", "yo", "zh"};
constexpr std::string_view kSmallestLive[] = {"en", "hi", "de", "es", "ru", "it", "fr", "nl", "pt", "zh",
                                              "ja", "ko", "gu", "mr", "or", "bn", "ta", "te", "kn", "ml"};
constexpr std::string_view kSmallestBatch[] = {"en", "hi", "de", "es", "ru", "it", "fr", "nl", "pt", "uk", "pl", "cs", "sk",
                                               "lv", "et", "ro", "fi", "sv", "bg", "hu", "da", "lt", "mt", "zh", "ja", "ko"};
constexpr std::string_view kNorthIndic[] = {"en", "hi", "gu", "mr", "bn", "or"};
constexpr std::string_view kMultiAsian[] = {"en", "zh", "ja", "ko"};
constexpr std::string_view kMultiSouthIndic[] = {"en", "ta", "te", "kn", "ml"};
constexpr std::string_view kMultiEu[] = {"en", "de", "es", "ru", "it", "fr", "nl", "pt", "uk", "pl", "cs",
                                         "sk", "lv", "et", "ro", "fi", "sv", "bg", "hu", "da", "lt", "mt"};
constexpr std::string_view kLocales[] = {
    "af-ZA", "am-ET", "ar-EG", "hy-AM", "as-IN", "az-AZ", "be-BY", "bn-BD", "bn-IN", "bs-BA", "bg-BG", "rup-BG",
    "my-MM", "yue-Hant-HK", "ca-ES", "ceb", "km-KH", "hr-HR", "cs-CZ", "da-DK", "nl-NL", "en-AU", "en-GB", "en-IN",
    "en-US", "et-EE", "fa-IR", "fil-PH", "fi-FI", "fr-FR", "fr-CA", "gl-ES", "ka-GE", "de-DE", "el-GR", "gu-IN",
    "ha-NG", "he-IL", "hi-IN", "hu-HU", "is-IS", "id-ID", "it-IT", "ja-JP", "jv-ID", "kn-IN", "kk-KZ", "ko-KR",
    "ky-KG", "lv-LV", "ln-CD", "lt-LT", "mk-MK", "ms-MY", "ml-IN", "mt-MT", "cmn-Hans-CN", "mr-IN", "mn-MN",
    "ne-NP", "nb-NO", "or-IN", "pl-PL", "pt-BR", "pt-PT", "pa-IN", "pa-Guru-IN", "ro-RO", "ru-RU", "sr-RS",
    "sd-Arab-IN", "sk-SK", "sl-SI", "kea-CV", "es-419", "es-ES", "es-US", "sw-KE", "sv-SE", "tg-TJ", "te-IN",
    "th-TH", "tr-TR", "uk-UA", "uz-UZ", "vi-VN"};

// Deepgram.
constexpr std::string_view kNova3[] = {
    "ar", "ar-AE", "ar-SA", "ar-QA", "ar-KW", "ar-SY", "ar-LB", "ar-PS", "ar-JO", "ar-EG", "ar-SD", "ar-TD",
    "ar-MA", "ar-DZ", "ar-TN", "ar-IQ", "ar-IR", "be", "bn", "bs", "bg", "ca", "hr", "cs", "da", "da-DK", "nl",
    "en", "en-US", "en-AU", "en-GB", "en-IN", "en-NZ", "et", "fi", "nl-BE", "fr", "fr-CA", "de", "de-CH", "el",
    "he", "hi", "hu", "id", "it", "ja", "kn", "ko", "ko-KR", "lv", "lt", "mk", "ms", "mr", "no", "fa", "pl", "pt",
    "pt-BR", "pt-PT", "ro", "ru", "sr", "sk", "sl", "es", "es-419", "sv", "sv-SE", "tl", "ta", "te", "tr", "uk",
    "ur", "vi"};
constexpr std::string_view kNova3Medical[] = {"en", "en-AU", "en-CA", "en-GB", "en-IE", "en-IN", "en-NZ", "en-US"};
constexpr std::string_view kNova2[] = {
    "bg", "ca", "cs", "da", "da-DK", "de", "de-CH", "el", "en", "en-AU", "en-GB", "en-IN", "en-NZ", "en-US",
    "es", "es-419", "et", "fi", "fr", "fr-CA", "hi", "hu", "id", "it", "ja", "ko", "ko-KR", "lt", "lv", "ms",
    "nl", "nl-BE", "no", "pl", "pt", "pt-BR", "pt-PT", "ro", "ru", "sk", "sv", "sv-SE", "th", "th-TH", "tr",
    "uk", "vi", "zh", "zh-CN", "zh-HK", "zh-Hans", "zh-Hant", "zh-TW"};
constexpr std::string_view kEnglishPair[] = {"en", "en-US"};
constexpr std::string_view kFluxMulti[] = {"de", "en", "es", "fr", "hi", "it", "ja", "nl", "pt", "ru"};
constexpr std::string_view kNova3Multi[] = {"en", "es", "fr", "de", "hi", "ru", "pt", "ja", "it", "nl"};
constexpr std::string_view kNova2Multi[] = {"en", "es"};
constexpr std::string_view kDeepgramBatchFallback[] = {
    "bg", "ca", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hi", "hu", "id", "it", "ja", "ko",
    "lt", "lv", "ms", "nl", "no", "pl", "pt", "ro", "ru", "sk", "sv", "th", "tr", "uk", "vi", "zh"};
constexpr std::string_view kDeepgram4[] = {"ru", "en", "es", "pl", "fr", "it"};
constexpr std::string_view kDeepgram3[] = {"nl", "de", "ko", "pt", "sv", "uk", "vi"};
constexpr std::string_view kDeepgram2[] = {"tr", "fi", "da", "id", "el", "no", "ca"};
constexpr std::string_view kDeepgram1[] = {"ja", "cs", "sk", "hu", "bg", "hi", "ms", "ro", "et"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Grade argmax_grade(Languages languages, const std::optional<std::string>& model) {
  if (languages.size() > 1) return kUnsupported;
  const std::string_view m = model ? std::string_view(*model) : std::string_view();
  if (contains(m, "parakeet") && contains(m, "v2")) {
    return languages.size() == 1 && base(languages[0]) == "en" ? 0 : kUnsupported;
  }
  if (contains(m, "parakeet") && contains(m, "v3")) {
    return languages.size() == 1 && listed(kParakeet, base(languages[0])) ? 0 : kUnsupported;
  }
  return 0;
}

Grade nari_grade(Languages languages, const std::optional<std::string>& model) {
  static constexpr std::string_view kModels[] = {"auto", "cloud", "qwen3-asr", "qwen3-asr:free", "qwen3-asr-fast",
                                                 "qwen3-asr-fast:free"};
  if (model && !listed(kModels, *model)) return kUnsupported;
  return every(languages, [](const Language& l) { return listed(kNari, base(l)) || base(l) == "tl"; }) ? 0 : kUnsupported;
}

Grade corvane_live_grade(Languages languages, const std::optional<std::string>& model) {
  if (!model) return 0;
  if (*model == "sorvel-parakeet-batch") return kUnsupported;
  if (*model == "sorvel-parakeet-streaming") return every(languages, is_parakeet_language) ? 0 : kUnsupported;
  if (model->starts_with("sorvel-")) return kUnsupported;
  return 0;
}

Grade pyannote_grade(Languages languages, const std::optional<std::string>& model) {
  if (languages.empty()) return 0;
  auto all_in = [&](List list) { return every(languages, [&](const Language& l) { return by_tag(l, list); }); };
  if (model) {
    if (*model == "faster-whisper-large-v3-turbo") return all_in(kFasterWhisper) ? 0 : kUnsupported;
    if (*model == "parakeet-tdt-0.6b-v3") return all_in(kParakeet) ? 0 : kUnsupported;
    return kUnsupported;
  }
  return all_in(kParakeet) || all_in(kFasterWhisper) ? 0 : kUnsupported;
}

Grade gladia_list_grade(Languages languages) {
  return every(languages, [](const Language& l) { return listed(kGladia, gladia_language_code(l)); })
             ? 0
             : kUnsupported;
}

Grade soniox_grade(const Language& l) {
  const auto code = base(l);
  return grade_by_groups(code, {{4, kSoniox4}, {3, kSoniox3}, {2, kSoniox2}, {1, kSoniox1}, {0, kSonioxList}}, kUnsupported);
}
Grade elevenlabs_grade(const Language& l) {
  return grade_by_groups(base(l), {{4, kEleven4}, {3, kEleven3}, {2, kEleven2}, {1, kEleven1}, {0, kEleven0}}, kUnsupported);
}
Grade gemini_grade(const Language& l) { return grade_by_groups(base(l), {{3, kGemini3}, {1, kGemini1}}, 0); }

DeepgramModelKind deepgram_kind_of(const std::optional<std::string>& model) {
  return model ? deepgram_model_kind(*model) : DeepgramModelKind::other;
}

}  // namespace

Grade combine_grades(Grade so_far, Grade next) {
  if (so_far == kUnsupported || next == kUnsupported) return kUnsupported;
  return std::min(so_far, next);
}

bool is_parakeet_language(const Language& language) { return listed(kParakeet, base(language)); }

Grade live_language_support(AdapterKind kind, Languages languages, const std::optional<std::string>& model) {
  using enum AdapterKind;
  switch (kind) {
    case wisprflow: case fireworks: case openai: case dashscope: case xai: return 0;
    case cartesia: return every(languages, [](const Language& l) { return base(l) == "en"; }) ? 0 : kUnsupported;
    case argmax: return argmax_grade(languages, model);
    case soniox: return combined(languages, soniox_grade);
    case deepgram: return deepgram_live_language_support(languages, deepgram_kind_of(model));
    case assemblyai:
      return combined(languages, [](const Language& l) { return listed(kAssemblyLive, base(l)) ? Grade(3) : kUnsupported; });
    case gladia: return model && *model == "solaria-3" ? kUnsupported : gladia_list_grade(languages);
    case elevenlabs: return combined(languages, elevenlabs_grade);
    case mistral: return every_base_in(languages, kMistral) ? 0 : kUnsupported;
    case meta: return every(languages, [](const Language& l) { return meta_language_name(l).has_value(); }) ? 0 : kUnsupported;
    case google_generative_ai: {
      if (languages.empty()) return 3;
      Grade out = gemini_grade(languages[0]);
      for (const auto& l : languages) out = std::min(out, gemini_grade(l));
      return out;
    }
    case nari: return nari_grade(languages, model);
    case smallestai: {
      auto name = smallestai_model_name(model);
      if (!name || *name == "pulse-pro") return kUnsupported;
      return smallestai_language(false, languages) ? 0 : kUnsupported;
    }
    case corvane: return corvane_live_grade(languages, model);
    default: return kUnsupported;
  }
}

Grade batch_language_support(AdapterKind kind, Languages languages, const std::optional<std::string>& model) {
  using enum AdapterKind;
  switch (kind) {
    case cartesia:
      return every(languages, [](const Language& l) { return listed(kWhisper, base(l) == "jv" ? "jw" : base(l)); }) ? 0 : kUnsupported;
    case argmax: return argmax_grade(languages, model);
    case soniox: return combined(languages, soniox_grade);
    case deepgram: return deepgram_batch_language_support(languages, deepgram_kind_of(model));
    case assemblyai: return every_base_in(languages, kAssemblyBatch) ? 0 : kUnsupported;
    case gladia:
      if (model && *model == "solaria-3") {
        static constexpr std::string_view kSolaria[] = {"de", "en", "es", "fr", "it"};
        return languages.size() == 1 && listed(kSolaria, base(languages[0])) ? 0 : kUnsupported;
      }
      return gladia_list_grade(languages);
    case elevenlabs: return combined(languages, elevenlabs_grade);
    case mistral: case meta: case google_generative_ai: return live_language_support(kind, languages, model);
    case pyannote: return pyannote_grade(languages, model);
    case cohere:
      if (languages.empty()) return 0;
      if (languages.size() > 1) return kUnsupported;
      return listed(model && *model == "cohere-transcribe-arabic-07-2026" ? List(kCohereArabic) : List(kCohere),
                    base(languages[0]))
                 ? 0
                 : kUnsupported;
    case dashscope: case nari: return kUnsupported;
    case smallestai: {
      auto name = smallestai_model_name(model);
      if (!name) return kUnsupported;
      if (*name == "pulse-pro") return every(languages, [](const Language& l) { return base(l) == "en"; }) ? 0 : kUnsupported;
      return smallestai_language(true, languages) ? 0 : kUnsupported;
    }
    case corvane:
      if (model && (*model == "sorvel-parakeet-batch" || *model == "sorvel-parakeet-streaming")) {
        return every(languages, is_parakeet_language) ? 0 : kUnsupported;
      }
      return 0;
    default: return 0;
  }
}

bool live_languages_supported(AdapterKind kind, Languages languages, const std::optional<std::string>& model) {
  return live_language_support(kind, languages, model) != kUnsupported;
}
bool batch_languages_supported(AdapterKind kind, Languages languages, const std::optional<std::string>& model) {
  return batch_language_support(kind, languages, model) != kUnsupported;
}

std::optional<std::string> smallestai_model_name(const std::optional<std::string>& model) {
  if (!model) return "pulse";
  auto lower = *model;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*model == "cloud" || *model == "auto" || lower == "pulse") return "pulse";
  if (lower == "pulse-pro") return "pulse-pro";
  return std::nullopt;
}

std::optional<std::string> smallestai_language(bool batch, Languages languages) {
  std::vector<std::string_view> codes;
  for (const auto& l : languages) {
    if (std::ranges::find(codes, base(l)) == codes.end()) codes.push_back(base(l));
  }
  std::vector<std::string_view> others;
  for (auto code : codes) {
    if (code != "en") others.push_back(code);
  }
  if (others.empty()) return "en";
  if (others.size() == 1) {
    return listed(batch ? List(kSmallestBatch) : List(kSmallestLive), others[0]) ? std::optional(std::string(others[0]))
                                                                                 : std::nullopt;
  }
  const std::pair<std::string_view, List> live_groups[] = {
      {"north_indic", kNorthIndic}, {"multi-asian", kMultiAsian}, {"multi-south-indic", kMultiSouthIndic}};
  const std::pair<std::string_view, List> batch_groups[] = {
      {"multi-eu", kMultiEu}, {"multi-asian", kMultiAsian}, {"multi-indic", kNorthIndic}};
  for (const auto& group : batch ? std::span(batch_groups) : std::span(live_groups)) {
    const List& set = group.second;
    if (std::ranges::all_of(codes, [&](std::string_view c) { return listed(set, c); })) return std::string(group.first);
  }
  return std::nullopt;
}

std::string_view gladia_language_code(const Language& language) {
  return language.iso639 == tessarin_interface::LanguageCode::jv ? "jw" : base(language);
}

std::optional<std::string> meta_language_name(const Language& language) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ar", "Arabic"},    {"bn", "Bengali"},  {"nl", "Dutch"},   {"en", "English"},   {"fr", "French"},
      {"de", "German"},    {"he", "Hebrew"},   {"hi", "Hindi"},   {"id", "Indonesian"}, {"it", "Italian"},
      {"ja", "Japanese"},  {"kn", "Kannada"},  {"ko", "Korean"},  {"ms", "Malay"},     {"zh", "Mandarin Chinese"},
      {"mr", "Marathi"},   {"pl", "Polish"},   {"pt", "Portuguese"}, {"es", "Spanish"}, {"tl", "Tagalog"},
      {"ta", "Tamil"},     {"te", "Telugu"},   {"th", "Thai"},    {"tr", "Turkish"},   {"vi", "Vietnamese"}};
  for (const auto& [code, name] : kNames) {
    if (code == base(language)) return std::string(name);
  }
  return std::nullopt;
}

OpenAiTranscriptionModelKind openai_transcribe_model_kind(std::string_view model) {
  using K = OpenAiTranscriptionModelKind;
  static constexpr std::pair<std::string_view, K> kKinds[] = {
      {"whisper-1", K::whisper_1},
      {"gpt-transcribe", K::gpt_transcribe},
      {"gpt-4o-transcribe", K::gpt_4o_transcribe},
      {"gpt-4o-mini-transcribe", K::gpt_4o_mini_transcribe},
      {"gpt-4o-mini-transcribe-2025-12-15", K::gpt_4o_mini_transcribe_dated},
      {"gpt-4o-transcribe-diarize", K::gpt_4o_transcribe_diarize},
  };
  for (const auto& [id, kind] : kKinds) {
    if (id == model) return kind;
  }
  return K::other;
}

bool model_is_default_or_supported(const std::optional<std::string>& model) {
  if (!model || *model == "cloud" || *model == "auto") return true;
  const auto kind = openai_transcribe_model_kind(*model);
  return kind != OpenAiTranscriptionModelKind::whisper_1 && kind != OpenAiTranscriptionModelKind::gpt_4o_transcribe_diarize;
}

std::optional<std::string> normalize_documented_code(std::string_view entry) {
  std::string code(entry.substr(0, entry.find_first_of("-_")));
  if (code.empty()) return std::nullopt;
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (code == "jw") code = "jv";
  if (!tessarin_interface::parse_language_code(code)) return std::nullopt;
  return code;
}

std::vector<std::string> documented_live_language_codes() {
  std::vector<std::string_view> entries = deepgram_documented_language_codes();
  entries.push_back("en");
  auto add = [&](auto&& list) { entries.insert(entries.end(), std::begin(list), std::end(list)); };
  add(kSonioxList);
  add(kGladia);
  add(kAssemblyLive);
  add(kEleven4); add(kEleven3); add(kEleven2); add(kEleven1); add(kEleven0);
  add(kParakeet);
  add(kLocales);
  add(kSmallestLive);
  std::set<std::string> codes;
  for (auto entry : entries) {
    if (auto code = normalize_documented_code(entry)) codes.insert(std::move(*code));
  }
  return {codes.begin(), codes.end()};
}

// ---- Deepgram

DeepgramModelKind deepgram_model_kind(std::string_view model) {
  using enum DeepgramModelKind;
  static constexpr std::string_view kSpecialised[] = {
      "nova-2-atc", "nova-2-video", "nova-2-meeting", "nova-2-finance", "nova-2-medical", "nova-2-phonecall",
      "nova-2-voicemail", "nova-2-drivethru", "nova-2-automotive", "nova-2-conversationalai"};
  if (model == "nova-3" || model == "nova-3-general") return nova_3;
  if (model == "nova-3-medical") return nova_3_medical;
  if (model == "nova-2" || model == "nova-2-general") return nova_2;
  if (listed(kSpecialised, model)) return nova_2_specialised;
  if (model == "flux-general-en") return flux_general_en;
  if (model == "flux-general-multi") return flux_general_multi;
  return other;
}

bool is_flux_model(std::string_view model) {
  auto kind = deepgram_model_kind(model);
  return kind == DeepgramModelKind::flux_general_en || kind == DeepgramModelKind::flux_general_multi;
}

std::string_view deepgram_model_name(DeepgramModelKind kind) {
  using enum DeepgramModelKind;
  switch (kind) {
    case nova_3: return "nova-3";
    case nova_3_medical: return "nova-3-medical";
    case nova_2: return "nova-2";
    case nova_2_specialised: return "nova-2-meeting";
    case flux_general_en: return "flux-general-en";
    case flux_general_multi: return "flux-general-multi";
    case other: return "nova-3";
  }
  return "nova-3";
}

std::span<const std::string_view> deepgram_kind_list(DeepgramModelKind kind) {
  using enum DeepgramModelKind;
  switch (kind) {
    case nova_3: return kNova3;
    case nova_3_medical: return kNova3Medical;
    case nova_2: return kNova2;
    case nova_2_specialised:
    case flux_general_en: return kEnglishPair;
    case flux_general_multi: return kFluxMulti;
    case other: return {};
  }
  return {};
}

bool in_nova3_multilingual_set(std::string_view code) { return listed(kNova3Multi, code); }
bool in_nova2_multilingual_set(std::string_view code) { return listed(kNova2Multi, code); }
bool in_deepgram_batch_fallback_list(std::string_view code) { return listed(kDeepgramBatchFallback, code); }

std::vector<std::string_view> deepgram_documented_language_codes() {
  std::vector<std::string_view> out;
  for (List list : {List(kNova3), List(kNova2), List(kNova3Medical), List(kEnglishPair), List(kFluxMulti)}) {
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

Grade deepgram_language_grade(const Language& l) {
  const Grade graded = grade_by_groups(base(l), {{4, kDeepgram4}, {3, kDeepgram3}, {2, kDeepgram2}, {1, kDeepgram1}}, 9);
  if (graded != 9) return graded;
  return by_tag(l, kNova3) || by_tag(l, kNova3Medical) || by_tag(l, kNova2) ? 0 : kUnsupported;
}

DeepgramModelKind deepgram_model_for_languages(Languages languages) {
  using enum DeepgramModelKind;
  if (languages.empty()) return other;
  if (languages.size() == 1) {
    if (by_tag(languages[0], kNova3)) return nova_3;
    if (by_tag(languages[0], kNova3Medical)) return nova_3_medical;
    if (by_tag(languages[0], kNova2)) return nova_2;
    return other;
  }
  if (every_base_in(languages, kNova3Multi)) return nova_3;
  if (every_base_in(languages, kNova2Multi)) return nova_2;
  return other;
}

Grade deepgram_live_language_support(Languages languages, DeepgramModelKind kind) {
  using enum DeepgramModelKind;
  if (languages.empty()) return 0;
  if (languages.size() >= 2) {
    bool together = false;
    if (kind == flux_general_multi) {
      together = every(languages, [](const Language& l) { return by_tag(l, kFluxMulti); });
    } else if (kind != flux_general_en) {
      const bool nova2_family = kind == nova_2 || kind == nova_2_specialised;
      together = every_base_in(languages, nova2_family ? List(kNova2Multi) : List(kNova3Multi));
    }
    if (!together && !every_base_in(languages, kNova3Multi) && !every_base_in(languages, kNova2Multi)) {
      return kUnsupported;
    }
  }
  if (kind == other) {
    if (deepgram_model_for_languages(languages) == other) return kUnsupported;
  } else if (!every(languages, [&](const Language& l) { return by_tag(l, deepgram_kind_list(kind)); })) {
    return kUnsupported;
  }
  return combined(languages, deepgram_language_grade);
}

Grade deepgram_batch_language_support(Languages languages, DeepgramModelKind kind) {
  if (kind == DeepgramModelKind::flux_general_en || kind == DeepgramModelKind::flux_general_multi) return kUnsupported;
  const Grade live = deepgram_live_language_support(languages, kind);
  if (live != kUnsupported) return live;
  return every_base_in(languages, kDeepgramBatchFallback) ? combined(languages, deepgram_language_grade) : kUnsupported;
}

}  // namespace tessarin_client
