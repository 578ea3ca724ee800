#pragma once
// The local language-model side's errors, whose texts become the plugin's command error strings
// (the wrapping kinds add nothing to the inner text), and the scan for the user's own model files.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <file/download.hpp>
#include <local-model/gguf.hpp>
#include <model-downloader/status.hpp>

namespace local_llm_core {

struct LocalLlmCoreError {
  enum class Kind { Download, Io, OtherIo, ModelNotDownloaded, Other };
  Kind kind = Kind::Other;
  std::optional<file::FileDownloadError> download;  // Download
  std::error_code io;                               // Io, OtherIo
  std::string text;                                 // Other

  // The inner error's text; "Model not downloaded"; "Other error: <text>".
  std::string to_string() const;
};

struct LocalLlmError {
  enum class Kind { Core, ModelDownloader, Io, Other };
  Kind kind = Kind::Other;
  std::optional<LocalLlmCoreError> core;                           // Core
  std::optional<model_downloader::ModelDownloaderError> downloader;  // ModelDownloader
  std::error_code io;                                              // Io
  std::string text;                                                // Other

  static LocalLlmError from(LocalLlmCoreError error) { return {Kind::Core, std::move(error), {}, {}, {}}; }
  static LocalLlmError from(model_downloader::ModelDownloaderError error) {
    return {Kind::ModelDownloader, {}, std::move(error), {}, {}};
  }
  static LocalLlmError from_io(std::error_code error) { return {Kind::Io, {}, {}, error, {}}; }
  static LocalLlmError other(std::string text) { return {Kind::Other, {}, {}, {}, std::move(text)}; }

  std::string to_string() const;
};

// The model files the user brought into `folder`: none on this platform, whatever the folder holds.
// A missing folder gives none; a folder that cannot be listed (a plain file, say) is `Io`.
std::expected<std::vector<local_model::CustomModelInfo>, LocalLlmCoreError> scan_custom_models(
    const std::filesystem::path& folder);

}  // namespace local_llm_core
