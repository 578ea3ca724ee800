#pragma once
// The plugin's error: every failing command rejects with one of these display texts. The five
// wrapping kinds hold the wrapped error unchanged and show its own text.
#include <file/download.hpp>
#include <model-downloader/status.hpp>
#include <sidecar2-plugin/sidecar.hpp>

#include <string>
#include <utility>
#include <variant>

namespace local_stt_plugin {

// The lookup of the speech server program beside the executable: the sidecar plugin's error, carried
// unchanged by the kind Sidecar2Error.
using SidecarError = sidecar2_plugin::SidecarError;

class LocalSttError {
 public:
  enum class Kind {
    AmError,
    CrvnFileError,
    ShellError,
    Sidecar2Error,
    ModelDownloaderError,
    ModelNotDownloaded,
    ServerStartFailed,
    ServerStopFailed,
    SupervisorNotFound,
    AmApiKeyNotSet,
    UnsupportedModelType,
    UnsupportedPlatform,
    InvalidModelPath,
    GgufModelUnsupported,
    WhisperModelLoadFailed,
    ModelDeleteFailed,
    ModelUnpackFailed,
  };
  // AmError: the client's display text (its error type lives in libs/am); ShellError: the child
  // process layer's text; the text-carrying kinds: their payload.
  using Payload = std::variant<std::monostate, std::string, model_downloader::ModelDownloaderError,
                               file::FileDownloadError, SidecarError>;

  static LocalSttError of(Kind kind) { return LocalSttError(kind, std::monostate{}); }
  static LocalSttError with_text(Kind kind, std::string text) { return LocalSttError(kind, std::move(text)); }
  static LocalSttError server_start_failed(std::string text) { return with_text(Kind::ServerStartFailed, std::move(text)); }
  static LocalSttError server_stop_failed(std::string text) { return with_text(Kind::ServerStopFailed, std::move(text)); }
  static LocalSttError downloader(model_downloader::ModelDownloaderError error) {
    return LocalSttError(Kind::ModelDownloaderError, std::move(error));
  }
  static LocalSttError file_download(file::FileDownloadError error) { return LocalSttError(Kind::CrvnFileError, std::move(error)); }
  static LocalSttError sidecar(SidecarError error) { return LocalSttError(Kind::Sidecar2Error, std::move(error)); }
  static LocalSttError unsupported_platform() { return of(Kind::UnsupportedPlatform); }
  static LocalSttError unsupported_model_type() { return of(Kind::UnsupportedModelType); }

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  // What the user sees ("Server start failed <text>", "On-device transcription is only available on
  // Apple Silicon", the wrapped error's own text, ...).
  std::string to_string() const;
  // The variant's name, and its payload's debug form in parentheses.
  std::string debug_string() const;

 private:
  // The payload is made in place from its alternative: moving a whole Payload in makes GCC 12 think the
  // alternatives it does not hold may be read uninitialised.
  template <typename Alternative>
  LocalSttError(Kind kind, Alternative&& payload) : kind_(kind), payload_(std::forward<Alternative>(payload)) {}
  Kind kind_;
  Payload payload_;
};

}  // namespace local_stt_plugin
