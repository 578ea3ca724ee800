#pragma once
// The provider-neutral description of one transcription request. Read from JSON (a command's
// `params`) or built in code; never written back by the system.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "tessarin-interface/language.hpp"

namespace tessarin_interface {

struct ListenParams {
  std::optional<std::string> model;       // none: the adapter picks its default model
  std::uint8_t channels = 1;              // channels of the audio the caller sends
  std::uint32_t sample_rate = 16000;      // Hz
  std::vector<Language> languages;        // in the caller's order
  std::vector<std::string> keywords;      // words the provider is asked to favour
  std::optional<std::uint32_t> num_speakers;
  std::optional<std::uint32_t> min_speakers;
  std::optional<std::uint32_t> max_speakers;
  // Extra query pairs that URL builders append after their own, in this map's order.
  std::optional<std::map<std::string, std::string>> custom_query;

  bool operator==(const ListenParams&) const = default;
};

constexpr auto json_schema(json::tag<ListenParams>) {
  return json::record<ListenParams>(
      "ListenParams", json::field("model", &ListenParams::model),
      json::field("channels", &ListenParams::channels).or_default(),
      json::field("sample_rate", &ListenParams::sample_rate).or_default(),
      json::field("languages", &ListenParams::languages).or_default(),
      json::field("keywords", &ListenParams::keywords).or_default(),
      json::field("num_speakers", &ListenParams::num_speakers),
      json::field("min_speakers", &ListenParams::min_speakers),
      json::field("max_speakers", &ListenParams::max_speakers),
      json::field("custom_query", &ListenParams::custom_query));
}

}  // namespace tessarin_interface
