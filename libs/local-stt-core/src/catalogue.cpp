#include "local-stt-core/catalogue.hpp"

#include "local-stt-core/server.hpp"

namespace local_stt_core {

using local_model::LocalModel;
using transcribe_sorvel::SorvelModel;

std::string_view server_type_name(ServerType type) { return type == ServerType::Internal ? "internal" : "external"; }

const std::array<LocalModel, 6>& catalogue_candidates() {
  static const std::array<LocalModel, 6> candidates = {
      LocalModel{SorvelModel::parakeet_streaming}, LocalModel{SorvelModel::parakeet_batch},
      LocalModel{transcribe_speechanalyzer::AppleSpeechModel::AppleSpeech}, LocalModel{am::AmModel::ParakeetV2},
      LocalModel{am::AmModel::ParakeetV3},        LocalModel{am::AmModel::WhisperLargeV3}};
  return candidates;
}

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

SttModelInfo entry(const LocalModel& model) {
  struct Row {
    const char* name;
    const char* description;
    std::optional<std::uint64_t> size;
    SttModelType type;
    bool realtime;
    std::uint64_t memory;
  };
  const auto row = [&]() -> Row {
    if (const auto* sorvel = std::get_if<SorvelModel>(&model)) {
      if (*sorvel == SorvelModel::parakeet_streaming)
        return {"Parakeet Streaming", "English, live transcription on the device.", std::nullopt,
                SttModelType::Sorvel, true, 2 * kGiB};
      return {"Parakeet Batch", "English, accurate transcription of recordings on the device.", std::nullopt,
              SttModelType::Sorvel, false, 2 * kGiB};
    }
    if (std::holds_alternative<transcribe_speechanalyzer::AppleSpeechModel>(model))
      return {"Apple Speech", "The system's own recogniser, in the languages added in System Settings.", std::nullopt,
              SttModelType::AppleSpeech, true, 1 * kGiB};
    switch (std::get<am::AmModel>(model)) {
      case am::AmModel::ParakeetV2:
        return {"Parakeet V2", "English, fast and accurate.", 476'000'000, SttModelType::Argmax, true, 4 * kGiB};
      case am::AmModel::ParakeetV3:
        return {"Parakeet V3", "25 European languages.", 494'000'000, SttModelType::Argmax, true, 4 * kGiB};
      case am::AmModel::WhisperLargeV3:
        break;
    }
    return {"Whisper Large V3", "Many languages, slower.", 626'000'000, SttModelType::Argmax, false, 6 * kGiB};
  }();
  return SttModelInfo{model, row.name, row.description, row.size, row.type, row.realtime, row.memory};
}

}  // namespace

std::vector<SttModelInfo> stt_catalogue(bool on_device_supported) {
  std::vector<SttModelInfo> out;
  if (!on_device_supported) return out;
  for (const auto& model : catalogue_candidates()) out.push_back(entry(model));
  return out;
}

}  // namespace local_stt_core
