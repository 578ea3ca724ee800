#pragma once
// How many speakers a batch transcript's channels should have, and which channels need local speaker
// work. In a two-channel transcript channel 0 is the microphone and channel 1 the other side: counts
// given for the whole recording apply to channel 0 in full and to channel 1 less one. Pure; never fail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/listen_params.hpp>

namespace vaviroru2_core {

// Two channels, more than one expected speaker (`num_speakers` > 1 or `min_speakers` >= 2), and at most
// 3 s of word time in channel 1's first alternative (or no alternative): several people shared the
// microphone.
bool is_shared_mic_recording(const tessarin_interface::ListenParams& params,
                             std::span<const tessarin_interface::BatchChannel> channels);

// Some word in the channel, and none with a speaker.
bool channel_lacks_speaker_labels(const tessarin_interface::BatchChannel& channel);

// Whether channel `index` of a transcript of `channel_count` channels should be diarized on the device:
// a mono transcript when the counts allow 2 speakers; channel 0 of a stereo one only when it is a shared
// microphone, channel 1 when the counts allow 3; both only when the recording admits two channels.
bool channel_needs_local_diarization(const tessarin_interface::ListenParams& params, std::size_t channel_count,
                                     std::size_t index, bool shared_mic);

// The most speakers channel `index` may hold: `num_speakers` (capped by `max_speakers`), else
// `max_speakers`, less the index, at least 1; none without either count.
std::optional<std::uint32_t> remaining_speaker_hint(const tessarin_interface::ListenParams& params,
                                                    std::size_t index);

}  // namespace vaviroru2_core
