#pragma once
// The live streams of the on-device engines (Sorvel, Apple Speech): one detached task per stream owns
// the engine session and waits, in a rotating order, for the close channel, the next input item and a
// 250 ms tick. Audio is buffered per channel (a microphone chunk that only echoes the speaker is
// zeroed) and handed to the engine on each tick; Finalize or CloseStream (or the close channel)
// flushes and finishes every channel, then closes the session; an input that just ends closes it
// without finishing. Results go out through a channel of 32, waiting for room. Engine calls block and
// run on the blocking pool, one at a time.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "tessarin-client/live_connection.hpp"
#include "tessarin-client/live_session.hpp"
#include "tessarin-client/local_bridge_errors.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::on_device_live {

using BridgeResult = std::expected<tessarin_interface::StreamResponse, LiveBridgeError>;
using BridgeResponses = std::expected<std::vector<tessarin_interface::StreamResponse>, LiveBridgeError>;

inline constexpr std::size_t kResultCapacity = 32;
inline constexpr async::Duration kFlushInterval = std::chrono::milliseconds(250);
inline constexpr double kSampleRate = 16000.0;

// What the caller keeps: the results (ending when the task stops) and the close channel.
struct BridgeStream {
  async::MpscReceiver<BridgeResult> results;
  async::MpscSender<std::monostate> close;
};

// Asks the task to finalize: one message, waiting for room; a stopped task is ignored.
async::Task<void> finalize_bridge_stream(const async::MpscSender<std::monostate>& close);

// 16-bit little-endian samples / 32767 (a trailing odd byte ignored).
std::vector<float> pcm16_to_samples(std::string_view bytes);

// Whether the microphone chunk is the speaker's echo: at lag 0 and every 80 samples up to 100 ms
// either way, the best-correlated overlap with mic RMS ≥ 0.0025, speaker RMS ≥ 0.01, residual ≤ 0.45
// and correlation ≥ 0.55; never for chunks under 512 samples.
bool echo_dominates(std::span<const float> mic, std::span<const float> speaker);

// The tokens laid evenly over [start, start + duration): the last word ends at the later of its
// start + 0.05 and the span's end - 0.05; confidence 1.0.
std::vector<tessarin_interface::StreamWord> spread_live_words(const std::vector<std::string_view>& tokens, double start,
                                                              double duration);

// A Results response of an engine's segment: the text's tokens joined by single blanks and spread
// over [start, start + duration), confidence 1.0, channel index [1 for "system" else 0, 2].
tessarin_interface::TranscriptResponse segment_transcript(std::string_view text, double start, double duration,
                                                          bool is_final, std::string_view channel_label,
                                                          tessarin_interface::StreamMetadata metadata);

// The engine's side of a stream. Each call blocks (the task runs it on the blocking pool) and owns
// the session while it runs.
class BridgeDriver {
 public:
  virtual ~BridgeDriver() = default;
  // One channel's buffered samples, which begin at `start` seconds of that channel.
  virtual BridgeResponses append(int channel, std::vector<float> samples, double start) = 0;
  // The channel's last results; `end` is where its audio ends.
  virtual BridgeResponses finish(int channel, double end) = 0;
  virtual void close() = 0;
  // Whether a tick with nothing buffered calls append all the same.
  virtual bool appends_when_empty() const = 0;
  virtual LiveBridgeEngine engine() const = 0;
  virtual std::string_view log_target() const = 0;
  virtual std::string_view echo_event() const = 0;
  virtual std::string_view finalize_failed_event() const = 0;
};

// The stream task over one channel (`channel` is the number the engine gets), or two (microphone 0,
// speaker 1). Spawned detached.
BridgeStream spawn_single_bridge_stream(std::shared_ptr<BridgeDriver> driver, int channel,
                                        async::MpscReceiver<SingleItem> input);
BridgeStream spawn_dual_bridge_stream(std::shared_ptr<BridgeDriver> driver, async::MpscReceiver<DualItem> input);

}  // namespace tessarin_client::on_device_live
