#pragma once
// Packet times of a record stream from its own sample count rather than from the clock at each read.
// The server hands a monitor's samples over in bursts that follow the sink's pace, so the read time
// less what is still waiting (the clock's estimate of a packet's start) jitters by up to a burst; the
// samples themselves are evenly spaced. The first packet anchors the count to the clock's estimate and
// each later one begins where the one before it ended. The clock still tells when the count has fallen
// behind by more than `stall` (the stream stopped delivering, or the server dropped what it could not
// hand over): that packet is anchored anew, so the gap rule sees the lateness. An estimate earlier than
// the count moves the anchor back to it, so the anchor keeps the delivery's least delay and the jitter
// alone stays within a burst of it.
#include <algorithm>
#include <cstdint>

#include "audio-actual/speaker.hpp"

namespace audio_actual {

class StreamPacketClock {
 public:
  StreamPacketClock(std::uint32_t rate, std::uint64_t stall_100ns) : rate_(rate), stall_(stall_100ns) {}

  // The time of a packet of `frames` whose start the clock estimates at `estimate` (100-ns units).
  std::uint64_t stamp(std::uint64_t estimate, std::uint64_t frames) {
    if (anchored_) {
      const std::uint64_t counted = end();
      if (estimate > counted + stall_) {
        anchored_ = false;
      } else if (estimate < counted) {
        anchor_ -= std::min(anchor_, counted - estimate);
      }
    }
    if (!anchored_) {
      anchor_ = estimate;
      position_ = 0;
      anchored_ = true;
    }
    const std::uint64_t time = end();
    position_ += frames;
    return time;
  }
  // A hole of `frames` (silence the server reports without samples): the next packet begins after it.
  void skip(std::uint64_t frames) {
    if (anchored_) position_ += frames;
  }
  // After a discontinuity the stream's count says nothing of the next packet: it is anchored anew.
  void reset() { anchored_ = false; }

 private:
  std::uint64_t end() const { return anchor_ + position_ * kTicksPerSecond / (rate_ == 0 ? 1 : rate_); }

  std::uint32_t rate_;
  std::uint64_t stall_;
  bool anchored_ = false;
  std::uint64_t anchor_ = 0;    // the clock's time of the count's origin
  std::uint64_t position_ = 0;  // frames since the anchor, holes included
};

}  // namespace audio_actual
