#pragma once
// The capture pump of a tapped source: a thread of its own ("mic-pump" / "system-pump") takes the
// device's samples, tees every one into the raw tap at the device's rate, and forwards them in runs of
// at most 480 samples through a queue of 4096 runs to the chunk reader. It never waits on either queue:
// a run that does not fit is dropped and counted (WARN "transcription_queue_full"). It ends when the
// device ends or, the next time it waits, when the reader has gone; then it releases the device and the
// tap. Log target "audio_actual::capture". The pump uses no timer and no runtime: it sleeps on the ring's
// waker, which the device's pushes, the device's end and the reader's going away wake.
// The reader is woken through the pump's RunDemand: once the samples it wants for its next chunk are
// queued, at a rate change and at the end, not by every run. The pump itself reads its ring block by
// block and asks the device to wake it only once the reader's need is in the ring (the ring's wake
// mark; at most half the ring): while the reader waits, what it needs, while it is busy with a chunk,
// what its next one most likely will (RunDemand::sender_sleep); a reader that then needs less moves the
// mark nearer itself instead of waking the pump to set it again; the rate is read once per block. The runs' buffers
// come back through a RunPool.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <async/mpsc.hpp>
#include <async/notify.hpp>

#include "audio-actual/async_ring.hpp"
#include "audio-actual/raw_tap.hpp"
#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/run_demand.hpp"

namespace audio_actual {

inline constexpr std::size_t kPumpChunkSamples = 480;
inline constexpr std::size_t kPumpQueueChunks = 4096;

// A device's sample stream as the pump takes it over.
struct PumpSource {
  AsyncRing ring;
  std::function<std::uint32_t()> rate;  // the current rate
  std::shared_ptr<void> device;         // released after the ring when the pump ends
};

struct PumpReader {
  // Wakes a waiting pump when released; keep it until `runs` is gone (it is declared first, so a
  // PumpReader releases it last).
  std::shared_ptr<void> reader_gone;
  async::MpscReceiver<SampleRun> runs;
  std::shared_ptr<RunDemand> demand;  // for channel_source
  std::shared_ptr<RunPool> pool;      // for channel_source: the runs' buffers come back to the pump
  std::uint32_t rate = 0;             // the source's rate at start-up
};

std::expected<PumpReader, std::string> capture_pump_start(PumpSource source, RawTapTrack tap, std::string name);

}  // namespace audio_actual
