#include "transcribe-speechanalyzer/model.hpp"

namespace transcribe_speechanalyzer {

std::string AppleSpeechError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedModel:
      return "unsupported Apple Speech model: " + detail;
    case Kind::UnsupportedPlatform:
      return "Apple Speech is only available on macOS";
    case Kind::UnsupportedOsVersion:
      return "Apple Speech requires macOS 26 or newer";
    case Kind::NoInstalledLanguage:
      return "Apple Speech can only transcribe languages added in System Settings; none of yours are supported.";
    case Kind::BridgeFailed:
      return "Apple Speech bridge failed: " + detail;
    case Kind::InvalidResponse:
      return "failed to parse Apple Speech bridge response: " + detail;
  }
  return {};
}

std::expected<AppleSpeechModel, AppleSpeechError> apple_speech_model_from_id(std::string_view id) {
  if (id == kAppleSpeechModelId) return AppleSpeechModel::AppleSpeech;
  return std::unexpected(AppleSpeechError{AppleSpeechError::Kind::UnsupportedModel, std::string(id)});
}

}  // namespace transcribe_speechanalyzer
