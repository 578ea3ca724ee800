#include "whisper-local-model/whisper_model.hpp"

namespace whisper_local_model {

namespace {

struct Row {
  std::string_view file_name;
  std::uint32_t checksum;
};

constexpr std::array<Row, 7> kRows = {{
    {"ggml-tiny-q8_0.bin", 0x499F4871},
    {"ggml-tiny.en-q8_0.bin", 0x0DBA9E82},
    {"ggml-base-q8_0.bin", 0xEF95AF97},
    {"ggml-base.en-q8_0.bin", 0x98468B10},
    {"ggml-small-q8_0.bin", 0xE0670B68},
    {"ggml-small.en-q8_0.bin", 0xEBF314B6},
    {"ggml-large-v3-turbo-q8_0.bin", 0xB61BC9E5},
}};

const Row& row_of(WhisperModel model) { return kRows[static_cast<std::size_t>(model)]; }

}  // namespace

std::string_view whisper_file_name(WhisperModel model) { return row_of(model).file_name; }
std::uint32_t whisper_checksum(WhisperModel model) { return row_of(model).checksum; }

std::string whisper_download_path(WhisperModel model, std::string_view owner) {
  return "/v0/" + std::string(owner) + "/whisper.cpp/main/" + std::string(row_of(model).file_name);
}

}  // namespace whisper_local_model
