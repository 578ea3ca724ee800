#include "am/am_model.hpp"

namespace am {

namespace {

struct Row {
  std::string_view id;
  std::string_view dir_name;
};

constexpr std::array<Row, 3> kRows = {{
    {"am-parakeet-v2", "nvidia_parakeet-v2_476MB"},
    {"am-parakeet-v3", "nvidia_parakeet-v3_494MB"},
    {"am-whisper-large-v3", "openai_whisper-large-v3-v20240930_626MB"},
}};

}  // namespace

std::string_view am_model_id(AmModel model) { return kRows[static_cast<std::size_t>(model)].id; }
std::string_view am_model_dir_name(AmModel model) { return kRows[static_cast<std::size_t>(model)].dir_name; }

}  // namespace am
