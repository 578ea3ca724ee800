#pragma once
// The catalogue of on-device speech models the front end's model picker offers. The candidates are six
// fixed models (two Sorvel, Apple Speech, three external-server models); whisper files and language
// models are never in it. Where on-device transcription is unavailable (this platform) it is empty.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>
#include <local-model/local_model.hpp>

namespace local_stt_core {

enum class SttModelType { Sorvel, AppleSpeech, Whispercpp, Argmax };
constexpr auto json_schema(json::tag<SttModelType>) {
  return json::string_enum<SttModelType>({{"sorvel", SttModelType::Sorvel},
                                          {"appleSpeech", SttModelType::AppleSpeech},
                                          {"whispercpp", SttModelType::Whispercpp},
                                          {"argmax", SttModelType::Argmax}});
}

struct SttModelInfo {
  local_model::LocalModel key;
  std::string display_name;
  std::string description;
  std::optional<std::uint64_t> size_bytes;  // written as null when unknown
  SttModelType model_type = SttModelType::Sorvel;
  bool supports_realtime = false;
  std::uint64_t recommended_memory_bytes = 0;
};
constexpr auto json_schema(json::tag<SttModelInfo>) {
  using I = SttModelInfo;
  return json::record<I>("SttModelInfo", json::field("key", &I::key), json::field("display_name", &I::display_name),
                         json::field("description", &I::description), json::field("size_bytes", &I::size_bytes),
                         json::field("model_type", &I::model_type),
                         json::field("supports_realtime", &I::supports_realtime),
                         json::field("recommended_memory_bytes", &I::recommended_memory_bytes));
}

// The six candidates, in the catalogue's order.
const std::array<local_model::LocalModel, 6>& catalogue_candidates();

// The entry of each candidate, in order, where on-device transcription is supported; else empty.
std::vector<SttModelInfo> stt_catalogue(bool on_device_supported);

}  // namespace local_stt_core
