#pragma once
// Language codes the batch providers document, as their sources list them; the language commands
// reduce them to two-letter codes on use.
#include <array>
#include <string_view>

namespace transcription_plugin::batch_sources {

inline constexpr std::array<std::string_view, 99> kWhisperCodes{
    "af", "am", "ar", "as", "az", "ba", "be", "bg", "bn", "bo", "br", "bs", "ca", "cs", "cy", "da", "de",
    "el", "en", "es", "et", "eu", "fa", "fi", "fo", "fr", "gl", "gu", "ha", "haw", "he", "hi", "hr", "ht",
    "hu", "hy", "id", "is", "it", "ja", "jw", "ka", "kk", "km", "kn", "ko", "la", "lb", "ln", "lo", "lt",
    "lv", "mg", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "ne", "nl", "nn", "no", "oc", "pa", "pl",
    "ps", "pt", "ro", "ru", "sa", "sd", "si", "sk", "sl", "sn", "so", "sq", "sr", "su", "sv", "sw", "ta",
    "te", "tg", "th", "tk", "tl", "tr", "tt", "uk", "ur", "uz", "vi", "yi", "yo", "zh"
};
inline constexpr std::array<std::string_view, 60> kList3{
    "af", "sq", "ar", "az", "eu", "be", "bn", "bs", "bg", "ca", "zh", "hr", "cs", "da", "nl", "en", "et",
    "fi", "fr", "gl", "de", "el", "gu", "he", "hi", "hu", "id", "it", "ja", "kn", "kk", "ko", "lv", "lt",
    "mk", "ms", "ml", "mr", "no", "fa", "pl", "pt", "pa", "ro", "ru", "sr", "sk", "sl", "es", "sw", "sv",
    "tl", "ta", "te", "th", "tr", "uk", "ur", "vi", "cy"
};
inline constexpr std::array<std::string_view, 99> kList4{
    "af", "sq", "am", "ar", "hy", "as", "az", "ba", "eu", "be", "bn", "bs", "br", "bg", "ca", "zh", "hr",
    "cs", "da", "nl", "en", "et", "fo", "fi", "fr", "gl", "ka", "de", "el", "gu", "ht", "ha", "he", "hi",
    "hu", "is", "id", "it", "ja", "jw", "kn", "kk", "km", "ko", "lo", "la", "lv", "ln", "lt", "lb", "mk",
    "mg", "ms", "ml", "mt", "mi", "mr", "mn", "my", "ne", "no", "nn", "oc", "ps", "fa", "pl", "pt", "pa",
    "ro", "ru", "sa", "sr", "sn", "sd", "si", "sk", "sl", "so", "es", "su", "sw", "sv", "tl", "tg", "ta",
    "tt", "te", "th", "bo", "tr", "tk", "uk", "ur", "uz", "vi", "cy", "wo", "yi", "yo"
};
inline constexpr std::array<std::string_view, 71> kList5{
    "en", "es", "fr", "de", "id", "it", "ja", "nl", "pl", "pt", "ru", "tr", "uk", "ca", "ar", "az", "bg",
    "bs", "zh", "cs", "da", "el", "et", "fi", "gl", "hi", "hr", "hu", "ko", "mk", "ms", "no", "ro", "sk",
    "sv", "th", "ur", "vi", "af", "be", "cy", "fa", "he", "hy", "is", "kk", "lt", "lv", "mi", "mr", "sl",
    "sw", "ta", "am", "bn", "gu", "ka", "km", "kn", "lo", "ml", "mn", "mt", "my", "ne", "pa", "ps", "so",
    "sr", "te", "uz"
};
inline constexpr std::array<std::string_view, 93> kSharedDocumentedCodes{
    "be", "bs", "bg", "ca", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "gl", "de", "el", "hu", "is",
    "id", "it", "ja", "kn", "lv", "mk", "ms", "ml", "no", "pl", "pt", "ro", "ru", "sk", "es", "sv", "tr",
    "uk", "vi", "hy", "az", "bn", "tl", "ka", "gu", "hi", "kk", "lt", "mt", "zh", "mr", "ne", "or", "fa",
    "sr", "sl", "sw", "ta", "te", "af", "ar", "as", "my", "ha", "he", "jv", "ko", "ky", "lb", "mi", "oc",
    "pa", "tg", "th", "uz", "cy", "am", "lg", "ig", "ga", "km", "ku", "lo", "mn", "ps", "sn", "sd", "so",
    "ur", "wo", "xh", "yo", "zu", "ff", "ln", "ny"
};
inline constexpr std::array<std::string_view, 25> kParakeetV3Codes{
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it", "lt", "lv", "mt", "nl",
    "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"
};
inline constexpr std::array<std::string_view, 14> kList9{
    "ar", "de", "el", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "vi", "zh"
};
inline constexpr std::array<std::string_view, 86> kRegionalCodes{
    "af-ZA", "am-ET", "ar-EG", "hy-AM", "as-IN", "az-AZ", "be-BY", "bn-BD", "bn-IN", "bs-BA", "bg-BG",
    "rup-BG", "my-MM", "yue-Hant-HK", "ca-ES", "ceb", "km-KH", "hr-HR", "cs-CZ", "da-DK", "nl-NL", "en-AU",
    "en-GB", "en-IN", "en-US", "et-EE", "fa-IR", "fil-PH", "fi-FI", "fr-FR", "fr-CA", "gl-ES", "ka-GE",
    "de-DE", "el-GR", "gu-IN", "ha-NG", "he-IL", "hi-IN", "hu-HU", "is-IS", "id-ID", "it-IT", "ja-JP",
    "jv-ID", "kn-IN", "kk-KZ", "ko-KR", "ky-KG", "lv-LV", "ln-CD", "lt-LT", "mk-MK", "ms-MY", "ml-IN",
    "mt-MT", "cmn-Hans-CN", "mr-IN", "mn-MN", "ne-NP", "nb-NO", "or-IN", "pl-PL", "pt-BR", "pt-PT", "pa-IN",
    "pa-Guru-IN", "ro-RO", "ru-RU", "sr-RS", "sd-Arab-IN", "sk-SK", "sl-SI", "kea-CV", "es-419", "es-ES",
    "es-US", "sw-KE", "sv-SE", "tg-TJ", "te-IN", "th-TH", "tr-TR", "uk-UA", "uz-UZ", "vi-VN"
};
inline constexpr std::array<std::string_view, 26> kList11{
    "en", "hi", "de", "es", "ru", "it", "fr", "nl", "pt", "uk", "pl", "cs", "sk", "lv", "et", "ro", "fi",
    "sv", "bg", "hu", "da", "lt", "mt", "zh", "ja", "ko"
};

}  // namespace transcription_plugin::batch_sources
