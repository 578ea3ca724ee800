#include "local-model/local_model.hpp"

#include <transcribe-sorvel/model.hpp>

#include "local-model/model_host.hpp"

namespace local_model {

namespace fs = std::filesystem;
using Kind = ModelDownloaderError::Kind;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

fs::path am_directory(AmModel model, const fs::path& models_dir) { return models_dir / "stt" / am::am_model_dir_name(model); }
fs::path whisper_file(WhisperModel model, const fs::path& models_dir) {
  return models_dir / "stt" / whisper_local_model::whisper_file_name(model);
}

std::string sorvel_refusal() { return transcribe_sorvel::SorvelError::unsupported_platform().to_string(); }
std::string apple_speech_refusal() {
  return transcribe_speechanalyzer::AppleSpeechError::unsupported_platform().to_string();
}

// Removes a file or a directory tree when something is there.
std::expected<void, ModelDownloaderError> remove_present(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(ModelDownloaderError::of(Kind::DeleteFailed, ec.message()));
  return {};
}

std::expected<bool, ModelDownloaderError> am_is_downloaded(AmModel model, const fs::path& models_dir) {
  const auto dir = am_directory(model, models_dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  fs::directory_iterator entries(dir, ec);
  if (ec) return std::unexpected(ModelDownloaderError::of(Kind::OperationFailed, ec.message()));
  return entries != fs::directory_iterator();
}

}  // namespace

std::string download_key(const LocalModel& model) {
  return std::visit(Overloaded{
                        [](SorvelModel m) { return "sorvel:" + std::string(transcribe_sorvel::sorvel_model_id(m)); },
                        [](AppleSpeechModel) { return std::string("apple-speech:apple-speech"); },
                        [](WhisperModel m) { return "whisper:" + std::string(whisper_local_model::whisper_file_name(m)); },
                        [](AmModel m) { return "am:" + std::string(am::am_model_dir_name(m)); },
                        [](GgufLlmModel m) { return download_key(m); },
                    },
                    static_cast<const LocalModel::variant&>(model));
}

std::optional<std::string> download_url(const LocalModel& model) {
  return std::visit(Overloaded{
                        [](SorvelModel) { return std::optional<std::string>(); },
                        [](AppleSpeechModel) { return std::optional<std::string>(); },
                        [](WhisperModel m) {
                          return std::optional(model_download_url(
                              whisper_local_model::whisper_download_path(m, model_host()->whisper_owner)));
                        },
                        [](AmModel m) {
                          return std::optional(model_download_url("/v0/" + std::string(am::am_model_dir_name(m)) + ".tar"));
                        },
                        [](GgufLlmModel m) { return download_url(m); },
                    },
                    static_cast<const LocalModel::variant&>(model));
}

std::optional<std::uint32_t> download_checksum(const LocalModel& model) {
  static constexpr std::uint32_t kAmChecksums[] = {0x71AA4089, 0xB3C56E7C, 0x751A8B18};
  return std::visit(Overloaded{
                        [](SorvelModel) { return std::optional<std::uint32_t>(); },
                        [](AppleSpeechModel) { return std::optional<std::uint32_t>(); },
                        [](WhisperModel m) { return std::optional(whisper_local_model::whisper_checksum(m)); },
                        [](AmModel m) { return std::optional(kAmChecksums[static_cast<std::size_t>(m)]); },
                        [](GgufLlmModel m) { return download_checksum(m); },
                    },
                    static_cast<const LocalModel::variant&>(model));
}

std::optional<std::uint64_t> download_size(const LocalModel& model) {
  if (const auto* gguf = std::get_if<GgufLlmModel>(static_cast<const LocalModel::variant*>(&model))) {
    return download_size(*gguf);
  }
  return std::nullopt;
}

std::optional<std::string> download_sha256(const LocalModel&) { return std::nullopt; }

fs::path download_destination(const LocalModel& model, const fs::path& models_dir) {
  return std::visit(Overloaded{
                        [&](SorvelModel m) { return models_dir / "sorvel" / transcribe_sorvel::sorvel_model_id(m); },
                        [&](AppleSpeechModel) { return models_dir / "apple-speech" / "apple-speech"; },
                        [&](WhisperModel m) { return whisper_file(m, models_dir); },
                        [&](AmModel m) {
                          return models_dir / "stt" / (std::string(am::am_model_dir_name(m)) + ".tar");
                        },
                        [&](GgufLlmModel m) { return download_destination(m, models_dir); },
                    },
                    static_cast<const LocalModel::variant&>(model));
}

std::expected<bool, ModelDownloaderError> is_downloaded(const LocalModel& model, const fs::path& models_dir) {
  using Result = std::expected<bool, ModelDownloaderError>;
  return std::visit(Overloaded{
                        [](SorvelModel) -> Result {
                          return std::unexpected(ModelDownloaderError::of(Kind::OperationFailed, sorvel_refusal()));
                        },
                        [](AppleSpeechModel) -> Result { return false; },
                        // Any size counts, even an empty file (only the task's promotion writes there).
                        [&](WhisperModel m) -> Result {
                          std::error_code ec;
                          return fs::exists(whisper_file(m, models_dir), ec);
                        },
                        [&](AmModel m) -> Result { return am_is_downloaded(m, models_dir); },
                        [&](GgufLlmModel m) -> Result { return is_downloaded(m, models_dir); },
                    },
                    static_cast<const LocalModel::variant&>(model));
}

std::expected<void, ModelDownloaderError> finalize_download(const LocalModel& model, const fs::path& downloaded,
                                                            const fs::path& models_dir) {
  using Result = std::expected<void, ModelDownloaderError>;
  return std::visit(
      Overloaded{
          [](SorvelModel) -> Result {
            return std::unexpected(
                ModelDownloaderError::of(Kind::FinalizeFailed, "Sorvel models are downloaded through the Sorvel bridge"));
          },
          [](AppleSpeechModel) -> Result {
            return std::unexpected(ModelDownloaderError::of(Kind::FinalizeFailed, "Apple Speech assets are installed by macOS"));
          },
          [](WhisperModel) -> Result { return {}; },
          [&](AmModel) -> Result {
            std::error_code ec;
            if (!fs::exists(downloaded, ec)) {
              return std::unexpected(ModelDownloaderError::of(Kind::FinalizeFailed, "Tar file not found"));
            }
            if (auto unpacked = unpack_tar(downloaded, models_dir / "stt"); !unpacked) {
              return std::unexpected(ModelDownloaderError::of(Kind::FinalizeFailed, unpacked.error()));
            }
            fs::remove(downloaded, ec);  // a failure to delete the archive is ignored
            return {};
          },
          [&](GgufLlmModel m) -> Result { return finalize_download(m, downloaded, models_dir); },
      },
      static_cast<const LocalModel::variant&>(model));
}

std::expected<void, ModelDownloaderError> delete_downloaded(const LocalModel& model, const fs::path& models_dir) {
  using Result = std::expected<void, ModelDownloaderError>;
  return std::visit(Overloaded{
                        [](SorvelModel) -> Result {
                          return std::unexpected(ModelDownloaderError::of(Kind::DeleteFailed, sorvel_refusal()));
                        },
                        [](AppleSpeechModel) -> Result {
                          return std::unexpected(ModelDownloaderError::of(Kind::DeleteFailed, apple_speech_refusal()));
                        },
                        [&](WhisperModel m) -> Result { return remove_present(whisper_file(m, models_dir)); },
                        [&](AmModel m) -> Result { return remove_present(am_directory(m, models_dir)); },
                        [&](GgufLlmModel m) -> Result { return delete_downloaded(m, models_dir); },
                    },
                    static_cast<const LocalModel::variant&>(model));
}

bool download_is_archive(const LocalModel& model) { return std::holds_alternative<AmModel>(model); }

// The GGUF files.

std::optional<std::string> download_url(GgufLlmModel model) {
  std::string path(descriptor(model).download_path);
  if (const auto at = path.find("{publisher}"); at != std::string::npos) {
    path.replace(at, std::string_view("{publisher}").size(), model_host()->house_owner);
  }
  return model_download_url(path);
}

std::optional<std::uint32_t> download_checksum(GgufLlmModel model) { return descriptor(model).crc32; }
std::optional<std::uint64_t> download_size(GgufLlmModel model) { return descriptor(model).size_bytes; }
std::optional<std::string> download_sha256(GgufLlmModel) { return std::nullopt; }

fs::path download_destination(GgufLlmModel model, const fs::path& models_dir) {
  return models_dir / "llm" / descriptor(model).file_name;
}

std::expected<bool, ModelDownloaderError> is_downloaded(GgufLlmModel model, const fs::path& models_dir) {
  const auto path = download_destination(model, models_dir);
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  auto size = file::file_size(path);
  if (!size) {
    return std::unexpected(
        ModelDownloaderError::of(Kind::OperationFailed, file::FileDownloadError::from_io(size.error()).to_string()));
  }
  return *size == descriptor(model).size_bytes;
}

std::expected<void, ModelDownloaderError> finalize_download(GgufLlmModel, const fs::path&, const fs::path&) { return {}; }

std::expected<void, ModelDownloaderError> delete_downloaded(GgufLlmModel model, const fs::path& models_dir) {
  return remove_present(download_destination(model, models_dir));
}

bool download_is_archive(GgufLlmModel) { return false; }

}  // namespace local_model
