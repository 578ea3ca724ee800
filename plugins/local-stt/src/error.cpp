#include "local-stt-plugin/error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace local_stt_plugin {

namespace {

std::string payload_text(const LocalSttError::Payload& payload) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, std::string>) return value;
        else return value.to_string();
      },
      payload);
}

constexpr std::array<std::string_view, 17> kNames = {
    "AmError",          "CrvnFileError",        "ShellError",          "Sidecar2Error",   "ModelDownloaderError",
    "ModelNotDownloaded", "ServerStartFailed",  "ServerStopFailed",    "SupervisorNotFound", "AmApiKeyNotSet",
    "UnsupportedModelType", "UnsupportedPlatform", "InvalidModelPath", "GgufModelUnsupported",
    "WhisperModelLoadFailed", "ModelDeleteFailed", "ModelUnpackFailed"};

}  // namespace

std::string LocalSttError::to_string() const {
  const auto text = payload_text(payload_);
  switch (kind_) {
    case Kind::AmError:
    case Kind::CrvnFileError:
    case Kind::ShellError:
    case Kind::Sidecar2Error:
    case Kind::ModelDownloaderError: return text;
    case Kind::ModelNotDownloaded: return "Model not downloaded";
    case Kind::ServerStartFailed: return "Server start failed " + text;
    case Kind::ServerStopFailed: return "Server stop failed " + text;
    case Kind::SupervisorNotFound: return "Supervisor not found";
    case Kind::AmApiKeyNotSet: return "AM API key not set";
    case Kind::UnsupportedModelType: return "Internal server only supports Whisper models";
    case Kind::UnsupportedPlatform: return "On-device transcription is only available on Apple Silicon";
    case Kind::InvalidModelPath: return "Invalid local transcription model: " + text;
    case Kind::GgufModelUnsupported:
      return "transcribe.cpp GGUF models are not supported yet. Select a whisper.cpp .bin model instead";
    case Kind::WhisperModelLoadFailed: return "Could not load the whisper.cpp model: " + text;
    case Kind::ModelDeleteFailed: return "Model delete failed: " + text;
    case Kind::ModelUnpackFailed: return "Model unpack failed: " + text;
  }
  return text;
}

std::string LocalSttError::debug_string() const {
  const auto name = std::string(kNames[static_cast<std::size_t>(kind_)]);
  if (std::holds_alternative<std::monostate>(payload_)) return name;
  return fmt::format("{}({})", name, nlohmann::json(payload_text(payload_)).dump());
}

}  // namespace local_stt_plugin
