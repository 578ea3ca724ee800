#pragma once
// `LocalModel`: every model the system can download or use on the device, one of five kinds, and
// the operations the model downloader needs of it (the same as those of `GgufLlmModel`, gguf.hpp).
//
// Models directory M: M/stt/<whisper file>, M/stt/<Am directory> (its archive M/stt/<directory>.tar
// until unpacked), M/llm/<gguf file>; M/sorvel/<id> and M/apple-speech/apple-speech are named but
// never written (those engines keep their own models).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <am/am_model.hpp>
#include <model-downloader/status.hpp>
#include <transcribe-sorvel/model.hpp>
#include <transcribe-speechanalyzer/model.hpp>
#include <whisper-local-model/whisper_model.hpp>

#include "local-model/gguf.hpp"

namespace local_model {

using am::AmModel;
using model_downloader::ModelDownloaderError;
using transcribe_sorvel::SorvelModel;
using transcribe_speechanalyzer::AppleSpeechModel;
using whisper_local_model::WhisperModel;

struct LocalModel : std::variant<SorvelModel, AppleSpeechModel, WhisperModel, AmModel, GgufLlmModel> {
  using variant::variant;
};

// Written as the carried model's string, no tag; read by trying the kinds in order ("data did not
// match any variant of untagged enum LocalModel" when none takes it).
constexpr auto json_schema(json::tag<LocalModel>) {
  return json::untagged<LocalModel>("LocalModel", json::alternative<SorvelModel>(), json::alternative<AppleSpeechModel>(),
                                    json::alternative<WhisperModel>(), json::alternative<AmModel>(),
                                    json::alternative<GgufLlmModel>());
}

// "sorvel:<id>", "apple-speech:apple-speech", "whisper:<file>", "am:<directory>", "llm:<file>".
std::string download_key(const LocalModel& model);
// The model host's address; none for the on-device engines.
std::optional<std::string> download_url(const LocalModel& model);
std::optional<std::uint32_t> download_checksum(const LocalModel& model);
// GGUF: the exact size. The other kinds have no size in the catalogue: none.
std::optional<std::uint64_t> download_size(const LocalModel& model);
// None: the catalogue carries no SHA-256 for any model.
std::optional<std::string> download_sha256(const LocalModel& model);
std::filesystem::path download_destination(const LocalModel& model, const std::filesystem::path& models_dir);
// Whisper: the file exists (any size). Am: a directory with an entry. GGUF: the exact size.
// Apple Speech: false. Sorvel: refused.
std::expected<bool, ModelDownloaderError> is_downloaded(const LocalModel& model, const std::filesystem::path& models_dir);
// Am: unpacks the archive into M/stt (no link entries, nothing outside M/stt) and deletes it.
std::expected<void, ModelDownloaderError> finalize_download(const LocalModel& model,
                                                            const std::filesystem::path& downloaded,
                                                            const std::filesystem::path& models_dir);
std::expected<void, ModelDownloaderError> delete_downloaded(const LocalModel& model,
                                                            const std::filesystem::path& models_dir);
bool download_is_archive(const LocalModel& model);

// Unpacks a plain tar archive into `into`: entries with absolute paths or ".." components are not
// written; a symlink or hard-link entry fails the unpack (it could redirect later writes).
std::expected<void, std::string> unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace local_model
