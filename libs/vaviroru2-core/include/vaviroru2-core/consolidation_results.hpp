#pragma once
// A consolidation's renumbering written into the batch transcript, its summary in the metadata
// ("speaker_consolidation", provider "wespeaker-local"), and the marking of a shared microphone
// (channel 2 on the first channel's words, "shared_mic": true). Never fail.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tessarin-interface/batch.hpp>
#include <vaviroru2-core/consolidation.hpp>

namespace vaviroru2_core {

struct ChannelConsolidation {
  std::size_t index = 0;
  std::uint64_t before = 0;  // distinct provider labels
  std::uint64_t after = 0;   // distinct new numbers
  std::uint64_t identified = 0;
  friend bool operator==(const ChannelConsolidation&, const ChannelConsolidation&) = default;
};

// "ChannelConsolidation { index: 0, before: 3, after: 2, identified: 1 }"
std::string debug_text(const ChannelConsolidation& summary);
// "[ChannelConsolidation { ... }, ...]"
std::string debug_text(std::span<const ChannelConsolidation> summaries);

std::vector<ChannelConsolidation> apply_speaker_consolidation(tessarin_interface::BatchResponse& response,
                                                              std::span<const ConsolidatedChannel> results);

void mark_shared_mic(tessarin_interface::BatchResponse& response);

}  // namespace vaviroru2_core
