#include <vaviroru2-core/speakers.hpp>

#include <algorithm>

namespace vaviroru2_core {
namespace {

using tessarin_interface::BatchAlternatives;
using tessarin_interface::BatchChannel;
using tessarin_interface::ListenParams;

double speech_seconds(const BatchAlternatives& alternative) {
  double total = 0;
  for (const auto& word : alternative.words) {
    const double length = word.end - word.start;
    if (length > 0) total += length;  // negative and NaN lengths add nothing
  }
  return total;
}

bool counts_allow(const ListenParams& params, std::uint32_t speakers) {
  return (!params.num_speakers || *params.num_speakers >= speakers) &&
         (!params.max_speakers || *params.max_speakers >= speakers);
}

// A recording of 0 (unknown) channels admits 1 and 2, of 1 channel only 1, of c channels c and 1.
bool admits_two_channels(const ListenParams& params) { return params.channels == 0 || params.channels == 2; }

std::uint32_t minus_index(std::uint32_t count, std::size_t index) {
  return index >= count ? 0 : count - static_cast<std::uint32_t>(index);
}

}  // namespace

bool is_shared_mic_recording(const ListenParams& params, std::span<const BatchChannel> channels) {
  if (channels.size() != 2) return false;
  const bool several = (params.num_speakers && *params.num_speakers > 1) ||
                       (params.min_speakers && *params.min_speakers >= 2);
  if (!several) return false;
  const auto& other = channels[1];
  return other.alternatives.empty() || speech_seconds(other.alternatives.front()) <= 3.0;
}

bool channel_lacks_speaker_labels(const BatchChannel& channel) {
  bool any_word = false;
  for (const auto& alternative : channel.alternatives) {
    for (const auto& word : alternative.words) {
      if (word.speaker) return false;
      any_word = true;
    }
  }
  return any_word;
}

bool channel_needs_local_diarization(const ListenParams& params, std::size_t channel_count, std::size_t index,
                                     bool shared_mic) {
  if (channel_count == 1 && index == 0) return counts_allow(params, 2);
  if (channel_count != 2) return false;
  if (index == 0) return shared_mic && counts_allow(params, 2) && admits_two_channels(params);
  if (index == 1) return counts_allow(params, 3) && admits_two_channels(params);
  return false;
}

std::optional<std::uint32_t> remaining_speaker_hint(const ListenParams& params, std::size_t index) {
  if (params.num_speakers) {
    std::uint32_t hint = minus_index(*params.num_speakers, index);
    if (params.max_speakers) hint = std::min(hint, minus_index(*params.max_speakers, index));
    return std::max<std::uint32_t>(hint, 1);
  }
  if (params.max_speakers) return std::max<std::uint32_t>(minus_index(*params.max_speakers, index), 1);
  return std::nullopt;
}

}  // namespace vaviroru2_core
