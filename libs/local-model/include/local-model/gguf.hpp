#pragma once
// The catalogue of downloadable on-device language models (single GGUF files): identifiers, file
// names, exact sizes, CRC-32 checksums, download paths, and the records the front end sees.
#include <json/schema.hpp>
#include <model-downloader/status.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace local_model {

enum class GgufLlmModel { Llama3p2_3bQ4, Gemma3_4bQ4, CorvaneLLM };

// Written as "Llama3p2_3bQ4", "Gemma3_4bQ4", "CorvaneLLM"; "DalmLLM", the house model's earlier
// name, is read too and never written.
constexpr auto json_schema(json::tag<GgufLlmModel>) {
  return json::string_enum<GgufLlmModel>({{"Llama3p2_3bQ4", GgufLlmModel::Llama3p2_3bQ4},
                                          {"Gemma3_4bQ4", GgufLlmModel::Gemma3_4bQ4},
                                          {"CorvaneLLM", GgufLlmModel::CorvaneLLM},
                                          {"DalmLLM", GgufLlmModel::CorvaneLLM}});
}

inline constexpr std::array<GgufLlmModel, 3> kAllModels = {GgufLlmModel::Llama3p2_3bQ4, GgufLlmModel::Gemma3_4bQ4,
                                                           GgufLlmModel::CorvaneLLM};

struct GgufDescriptor {
  std::string_view name;
  std::string_view description;
  std::uint64_t size_bytes;
  std::string_view file_name;
  std::string_view download_path;  // the house model's path holds "{publisher}"
  std::uint32_t crc32;
};

const GgufDescriptor& descriptor(GgufLlmModel model);

// "llm:" followed by the file name: the model's name in download registries and messages.
std::string download_key(GgufLlmModel model);

// The operations of the model downloader (see local_model.hpp): the file M/llm/<file name>, fetched
// from the model host, counted as downloaded only at its exact size.
std::optional<std::string> download_url(GgufLlmModel model);
std::optional<std::uint32_t> download_checksum(GgufLlmModel model);
std::optional<std::uint64_t> download_size(GgufLlmModel model);  // the exact size
std::optional<std::string> download_sha256(GgufLlmModel model);    // none in the catalogue
std::filesystem::path download_destination(GgufLlmModel model, const std::filesystem::path& models_dir);
std::expected<bool, model_downloader::ModelDownloaderError> is_downloaded(GgufLlmModel model,
                                                                          const std::filesystem::path& models_dir);
std::expected<void, model_downloader::ModelDownloaderError> finalize_download(GgufLlmModel model,
                                                                              const std::filesystem::path& downloaded,
                                                                              const std::filesystem::path& models_dir);
std::expected<void, model_downloader::ModelDownloaderError> delete_downloaded(GgufLlmModel model,
                                                                              const std::filesystem::path& models_dir);
bool download_is_archive(GgufLlmModel model);

struct ModelInfo {
  GgufLlmModel key = GgufLlmModel::CorvaneLLM;
  std::string name;
  std::string description;
  std::uint64_t size_bytes = 0;
};
constexpr auto json_schema(json::tag<ModelInfo>) {
  return json::record<ModelInfo>("ModelInfo", json::field("key", &ModelInfo::key), json::field("name", &ModelInfo::name),
                                 json::field("description", &ModelInfo::description),
                                 json::field("size_bytes", &ModelInfo::size_bytes));
}

struct CustomModelInfo {
  std::string path;
  std::string name;
};
constexpr auto json_schema(json::tag<CustomModelInfo>) {
  return json::record<CustomModelInfo>("CustomModelInfo", json::field("path", &CustomModelInfo::path),
                                       json::field("name", &CustomModelInfo::name));
}

// The catalogue as the front end lists it: house model first, then Gemma, then Llama.
std::array<ModelInfo, 3> supported_models();

}  // namespace local_model
