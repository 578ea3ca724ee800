#pragma once
// The seven whisper.cpp-format speech models (8-bit quantised files): names, file names, CRC-32s and
// the path each is fetched from on the model download host.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <json/schema.hpp>

namespace whisper_local_model {

enum class WhisperModel {
  QuantizedTiny, QuantizedTinyEn, QuantizedBase, QuantizedBaseEn, QuantizedSmall, QuantizedSmallEn, QuantizedLargeTurbo
};

inline constexpr std::array<WhisperModel, 7> kAllWhisperModels = {
    WhisperModel::QuantizedTiny,  WhisperModel::QuantizedTinyEn,  WhisperModel::QuantizedBase,
    WhisperModel::QuantizedBaseEn, WhisperModel::QuantizedSmall, WhisperModel::QuantizedSmallEn,
    WhisperModel::QuantizedLargeTurbo};

// Written as the value name; exactly the seven names are read.
constexpr auto json_schema(json::tag<WhisperModel>) {
  return json::string_enum<WhisperModel>({{"QuantizedTiny", WhisperModel::QuantizedTiny},
                                          {"QuantizedTinyEn", WhisperModel::QuantizedTinyEn},
                                          {"QuantizedBase", WhisperModel::QuantizedBase},
                                          {"QuantizedBaseEn", WhisperModel::QuantizedBaseEn},
                                          {"QuantizedSmall", WhisperModel::QuantizedSmall},
                                          {"QuantizedSmallEn", WhisperModel::QuantizedSmallEn},
                                          {"QuantizedLargeTurbo", WhisperModel::QuantizedLargeTurbo}});
}

// "ggml-tiny-q8_0.bin", ...: the name in the download path and on disk.
std::string_view whisper_file_name(WhisperModel model);
std::uint32_t whisper_checksum(WhisperModel model);
// "/v0/<owner>/whisper.cpp/main/<file name>".
std::string whisper_download_path(WhisperModel model, std::string_view owner);

}  // namespace whisper_local_model
