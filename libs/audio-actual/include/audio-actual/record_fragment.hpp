#pragma once
// How much audio a PulseAudio record stream gathers before it hands it over: the capture threads (and
// the server's) wake once per fragment.
#include <chrono>

namespace audio_actual {

// The microphone: half a session chunk (1,920 samples at 16 kHz are 120 ms), so each chunk is still
// complete within its own 120 ms, at most 60 ms after its last sample was heard.
inline constexpr std::chrono::microseconds kMicFragment{60'000};

// The system audio: its packet times come from the clock at the read, and a packet more than 20 ms later
// than the last one's end is preceded by silence, so a fragment longer than that gap rule's margin makes
// the delivery's own jitter read as gaps (at 40 ms the captured speech no longer matches what played).
inline constexpr std::chrono::microseconds kLoopbackFragment{20'000};

}  // namespace audio_actual
