#pragma once
// The pace of a recording on PulseAudio. A sink renders as often as the shortest latency any of its
// streams asks for (its inputs' buffers, its monitor's record fragments), the server hands a monitor's
// samples over as they are rendered, and every thread of the capture (and the server's) wakes at that
// pace unless it gathers deliveries first. These values set it for the whole process while it records.
#include <chrono>

namespace audio_actual {

// The microphone: half a session chunk (1,920 samples at 16 kHz are 120 ms), so each chunk is still
// complete within its own 120 ms, at most 60 ms after its last sample was heard.
inline constexpr std::chrono::microseconds kMicFragment{60'000};

// How long the microphone's stream thread lets deliveries wait in its connection before it dispatches
// them all at once: as long as its fragment, whose samples the server may hand over in smaller pieces
// (at the pace of the sink a monitor's remap follows). Only latency depends on it: the stream gets no
// packet times.
inline constexpr std::chrono::milliseconds kMicGather{60};

// The system audio's record fragment, which also sets the captured sink's latency. The start of a
// sound that begins to play is missing from the monitor for about that latency (a sink mixes it into
// what it rendered ahead): at 40 ms and more the captured speech no longer matches what played, with
// the packet times following the stream's sample count (StreamPacketClock) as much as with the clock's.
// So it stays at 20 ms.
inline constexpr std::chrono::microseconds kLoopbackFragment{20'000};

// How long the system-audio thread lets deliveries wait in its connection before it reads them all
// at once: as long as the microphone's fragment, so a joined chunk, which waits for the microphone's
// samples anyway, is not held back by it. Packet times do not depend on when they are read.
inline constexpr std::chrono::milliseconds kLoopbackGather{60};

// A system-audio stream whose packets fall behind the clock by more than this has stalled: the next
// packet is timed by the clock again (the gap rule sees the lateness), and while the keep-alive runs,
// zeros stand in for the time without packets. Delivery jitter (a gathering and the sink's bursts,
// under 100 ms) stays well within it.
inline constexpr std::chrono::microseconds kLoopbackStall{300'000};

// The buffers of the two silent streams, the loopback's keep-alive on the captured sink and the
// silence player on the default output: zeros need not start soon, so a long buffer costs nothing but
// spares their writers (and the server) a wake-up per short request; they are not the shortest
// latency on their sink, so they do not change its pace.
inline constexpr std::chrono::microseconds kLoopbackKeepAlive{1'000'000};
inline constexpr std::chrono::milliseconds kSilencePlayerBuffer{1000};

// How much of the keep-alive's buffer the server lets drain before it asks for more: each top-up is
// a write that wakes the server, and each block written ends a piece of the sink's mix early (a
// monitor delivers one piece at a time), so they are few and large. A quarter of the buffer: the
// server asks the sink for a latency of what the buffer holds beyond two requests, halved (here 250
// ms), still far above the record fragments'.
inline constexpr std::chrono::microseconds kLoopbackKeepAliveRequest{250'000};

}  // namespace audio_actual
