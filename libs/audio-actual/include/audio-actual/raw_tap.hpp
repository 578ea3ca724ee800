#pragma once
// The raw tap: every sample a device delivers, at the device's rate, also goes to disk as WAV segments
// of one track ("raw_mic" or "raw_system"), each with a sidecar once finished, then handed to the FLAC
// conversion. The capture side gathers blocks of 4096 samples and offers them to the track's writer
// thread through a queue of 512 blocks without ever waiting (the writer woken per 4 blocks); a refused block is counted and written
// later as silence, so positions keep step with the wall clock. Segments rotate at 30 minutes and on a
// rate change. A failing disk (full, say) is one outage: logged once, the open segment held, attempts
// spaced by a growing stretch of audio, no file opened per attempt, and a segment that ends with
// nothing on disk removed. Log target "audio_actual::capture".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio-actual/raw_manifest.hpp"
#include "audio-actual/run_pool.hpp"
#include "audio-actual/thread_channel.hpp"

namespace audio_actual {

enum class RawTrack { Mic, System };

std::string_view raw_track_stem(RawTrack track);   // "raw_mic", "raw_system"
std::string_view raw_track_value(RawTrack track);  // "mic", "system" (the sidecar)
std::string_view raw_track_name(RawTrack track);   // "Mic", "System" (log fields)

inline constexpr std::size_t kRawBlockSamples = 4096;
inline constexpr std::size_t kRawQueueBlocks = 512;
// The writer thread is woken once this many blocks are queued (a third of a second at 48 kHz) and
// writes them at one wake-up; the track's end wakes it for the rest.
inline constexpr std::size_t kRawBlocksPerWake = 4;
inline constexpr std::uint64_t kRawSegmentSeconds = 1800;
// A failing disk is tried again after 0.25 s of the track's audio, then after twice as long each time,
// up to 8 s. A segment held through a longer gap than a minute is finished and the track goes on in a
// new one rather than with a minute of silence.
inline constexpr std::uint64_t kRawRetryFirstMs = 250;
inline constexpr std::uint64_t kRawRetryLongestMs = 8000;
inline constexpr std::uint64_t kRawMaxGapSeconds = 60;

struct RawTapBlock {
  std::vector<float> samples;
  std::uint64_t start_unix_ms = 0;
  std::uint64_t padding = 0;
  std::uint32_t sample_rate = 0;
};

using RawTapChannel = ThreadChannel<RawTapBlock>;
// Called on the writer thread with each finished segment's WAV path (after its sidecar is written).
using SegmentFinished = std::function<void(const std::filesystem::path&)>;
// Wall-clock milliseconds since the Unix epoch.
using WallClockMs = std::function<std::uint64_t()>;

// The clock fit of one segment: per window of 32 blocks the point with the smallest lag is taken;
// a least-squares line through the points gives drift, residual and current lag.
class TimingFit {
 public:
  // x: the block's first real sample in seconds into the segment; y: its wall-clock lag in ms.
  void add_block(double x, double y);
  std::optional<SegmentTiming> finish() const;

 private:
  struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, xy = 0, yy = 0;
    void add(double px, double py);
  };
  std::uint64_t blocks_ = 0;
  std::optional<std::pair<double, double>> window_;
  Sums sums_;
  double last_y_ = 0;
};

class RawTapTrack {
 public:
  // With a pool, each block's buffer is one the writer gave back when there is one.
  RawTapTrack(RawTapChannel::Sender sender, std::filesystem::path dir, WallClockMs clock,
              std::shared_ptr<RunPool> pool = nullptr);
  RawTapTrack(RawTapTrack&&) noexcept = default;
  RawTapTrack& operator=(RawTapTrack&&) noexcept = default;
  ~RawTapTrack();  // sends the partial block, then closes the queue

  // One sample at `rate`; never waits.
  void push(float sample, std::uint32_t rate);
  // Samples at `rate`, as that many single pushes would.
  void push(std::span<const float> samples, std::uint32_t rate);
  const std::filesystem::path& directory() const { return dir_; }

 private:
  void send_block();

  RawTapChannel::Sender sender_;
  std::filesystem::path dir_;
  WallClockMs clock_;
  std::shared_ptr<RunPool> pool_;
  std::vector<float> block_;
  std::uint64_t block_start_ = 0;
  std::uint64_t pending_padding_ = 0;
  std::uint32_t rate_ = 0;
};

// Starts the track's writer thread ("raw_mic-writer" / "raw_sys-writer"); no file is touched yet.
std::expected<RawTapTrack, std::string> raw_tap_spawn(const std::filesystem::path& dir, RawTrack track,
                                                      SegmentFinished on_finished = nullptr,
                                                      WallClockMs clock = nullptr);

// The writer thread's body; returns when the queue is closed and drained. With a pool, each block's
// buffer goes back to it once the block is written (or counted as lost).
void raw_tap_writer_loop(const std::filesystem::path& dir, RawTrack track, RawTapChannel::Receiver receiver,
                         const SegmentFinished& on_finished, std::shared_ptr<RunPool> pool = nullptr);

}  // namespace audio_actual
