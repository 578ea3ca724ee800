#pragma once
// The external speech server's models: their ids and the directories they are unpacked into.
#include <array>
#include <cstdint>
#include <string_view>

#include <json/schema.hpp>

namespace am {

enum class AmModel { ParakeetV2, ParakeetV3, WhisperLargeV3 };

inline constexpr std::array<AmModel, 3> kAllAmModels = {AmModel::ParakeetV2, AmModel::ParakeetV3,
                                                         AmModel::WhisperLargeV3};

// Written and read as the id; ids are compared exactly.
constexpr auto json_schema(json::tag<AmModel>) {
  return json::string_enum<AmModel>({{"am-parakeet-v2", AmModel::ParakeetV2},
                                     {"am-parakeet-v3", AmModel::ParakeetV3},
                                     {"am-whisper-large-v3", AmModel::WhisperLargeV3}});
}

// "am-parakeet-v2", ...
std::string_view am_model_id(AmModel model);
// The server's model name, which is also the model's directory under the speech models directory
// ("nvidia_parakeet-v2_476MB", ...); its archive is that name followed by ".tar".
std::string_view am_model_dir_name(AmModel model);

}  // namespace am
