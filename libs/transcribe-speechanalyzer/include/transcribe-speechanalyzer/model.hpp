#pragma once
// Apple Speech as a local speech model: its one model id and the error kinds of the engine with
// their display texts.
#include <expected>
#include <string>
#include <string_view>

#include <json/schema.hpp>

namespace transcribe_speechanalyzer {

// The framework has one transcriber whose behaviour follows the locale, so there is one model.
enum class AppleSpeechModel { AppleSpeech };

inline constexpr std::string_view kAppleSpeechModelId = "apple-speech";

// The description the front end's type bindings carry for the type.
inline constexpr std::string_view kAppleSpeechModelDescription =
    " Apple's Speech framework exposes a single on-device transcriber whose behavior is\n"
    " selected by locale rather than by model, so this carries one variant.";

// Written as "apple-speech"; any other string is refused.
constexpr auto json_schema(json::tag<AppleSpeechModel>) {
  return json::string_enum<AppleSpeechModel>({{"apple-speech", AppleSpeechModel::AppleSpeech}});
}

struct AppleSpeechError {
  enum class Kind {
    UnsupportedModel,      // detail: the model id
    UnsupportedPlatform,
    UnsupportedOsVersion,
    NoInstalledLanguage,
    BridgeFailed,          // detail: the engine's message
    InvalidResponse,       // detail: the JSON reader's error text
  };
  Kind kind = Kind::UnsupportedPlatform;
  std::string detail;

  static AppleSpeechError unsupported_platform() { return {Kind::UnsupportedPlatform, {}}; }
  bool operator==(const AppleSpeechError&) const = default;

  // "unsupported Apple Speech model: <id>", "Apple Speech is only available on macOS", ...
  std::string to_string() const;
};

// Exactly "apple-speech"; any other text (other case, spaces, empty) is `UnsupportedModel`.
std::expected<AppleSpeechModel, AppleSpeechError> apple_speech_model_from_id(std::string_view id);

}  // namespace transcribe_speechanalyzer
