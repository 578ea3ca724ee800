#pragma once
// Small batch transcripts for the tests.
#include <cstdint>
#include <optional>
#include <vector>

#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/listen_params.hpp>

namespace vaviroru2_core::testing {

using tessarin_interface::BatchAlternatives;
using tessarin_interface::BatchChannel;
using tessarin_interface::BatchResponse;
using tessarin_interface::BatchWord;
using tessarin_interface::ListenParams;

inline BatchWord word(double start, double end, std::optional<std::uint64_t> speaker = std::nullopt) {
  BatchWord w;
  w.word = "w";
  w.start = start;
  w.end = end;
  w.speaker = speaker;
  return w;
}

inline BatchChannel channel_of(std::vector<std::vector<BatchWord>> alternatives) {
  BatchChannel channel;
  for (auto& words : alternatives) channel.alternatives.push_back({"", 0, std::move(words)});
  return channel;
}

inline BatchResponse response_of(std::vector<BatchChannel> channels, nlohmann::json metadata = nlohmann::json::object()) {
  BatchResponse response;
  response.metadata = std::move(metadata);
  response.results.channels = std::move(channels);
  return response;
}

inline ListenParams counts(std::optional<std::uint32_t> num, std::optional<std::uint32_t> min,
                           std::optional<std::uint32_t> max, std::uint8_t channels = 2) {
  ListenParams p;
  p.num_speakers = num;
  p.min_speakers = min;
  p.max_speakers = max;
  p.channels = channels;
  return p;
}

}  // namespace vaviroru2_core::testing
