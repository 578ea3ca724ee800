#include <vaviroru2-core/consolidation_results.hpp>

#include <algorithm>

namespace vaviroru2_core {

std::string debug_text(const ChannelConsolidation& s) {
  return "ChannelConsolidation { index: " + std::to_string(s.index) + ", before: " + std::to_string(s.before) +
         ", after: " + std::to_string(s.after) + ", identified: " + std::to_string(s.identified) + " }";
}

std::string debug_text(std::span<const ChannelConsolidation> summaries) {
  std::string out = "[";
  for (std::size_t i = 0; i < summaries.size(); ++i) out += (i ? ", " : "") + debug_text(summaries[i]);
  return out + "]";
}

std::vector<ChannelConsolidation> apply_speaker_consolidation(tessarin_interface::BatchResponse& response,
                                                              std::span<const ConsolidatedChannel> results) {
  std::vector<ChannelConsolidation> summaries;
  bool mark = false;
  auto& channels = response.results.channels;
  for (const auto& result : results) {
    if (result.channel_index >= channels.size()) continue;
    std::vector<std::uint64_t> numbers;
    for (const auto& [label, number] : result.speaker_map)
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    for (auto& alternative : channels[result.channel_index].alternatives) {
      for (auto& word : alternative.words) {
        if (!word.speaker) continue;
        auto pair = std::find_if(result.speaker_map.begin(), result.speaker_map.end(),
                                 [&](const auto& p) { return p.first == *word.speaker; });
        if (pair != result.speaker_map.end()) word.speaker = pair->second;
      }
    }
    summaries.push_back({result.channel_index, result.speaker_map.size(), numbers.size(), result.identified});
    mark = mark || (numbers.size() >= 2 && result.shared_mic_candidate);
  }
  if (mark) mark_shared_mic(response);
  if (response.metadata.is_object()) {
    auto list = nlohmann::json::array();
    for (const auto& s : summaries)
      list.push_back({{"index", s.index}, {"before", s.before}, {"after", s.after}, {"identified", s.identified}});
    response.metadata["speaker_consolidation"] = {{"provider", "wespeaker-local"}, {"channels", std::move(list)}};
  }
  return summaries;
}

void mark_shared_mic(tessarin_interface::BatchResponse& response) {
  auto& channels = response.results.channels;
  if (!channels.empty()) {
    for (auto& alternative : channels.front().alternatives)
      for (auto& word : alternative.words) word.channel = 2;
  }
  if (response.metadata.is_object()) response.metadata["shared_mic"] = true;
}

}  // namespace vaviroru2_core
