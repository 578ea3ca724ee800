#include "audio-actual/raw_tap.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include <async/clock.hpp>
#include <audio-utils/wav.hpp>
#include <base/log.hpp>
#include <brevanto-flac/background_threads.hpp>
#include <brevanto-flac/flac.hpp>

namespace audio_actual {
namespace {

constexpr const char* kTarget = "audio_actual::capture";
constexpr std::uint64_t kWindowBlocks = 32;

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

struct Segment {
  audio_utils::WavWriter writer;
  std::filesystem::path path;
  std::uint64_t start_unix_ms = 0;
  std::uint64_t samples = 0;
  std::uint64_t padded_samples = 0;
  std::uint32_t sample_rate = 0;
  TimingFit timing;
};

void log_track_error(bool warn, const char* name, RawTrack track, const std::string& error) {
  const std::string track_name(raw_track_name(track));
  if (warn) base::log::warn(kTarget, name, {{"track", track_name}, {"error", error}});
  else base::log::error(kTarget, name, {{"track", track_name}, {"error", error}});
}

std::expected<Segment, std::string> open_segment(const std::filesystem::path& dir, RawTrack track,
                                                 std::uint64_t start, std::uint32_t rate) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  auto path = dir / (std::string(raw_track_stem(track)) + "." + std::to_string(start) + ".wav");
  // Mono 32-bit float in the extensible layout, the mono channel as front left.
  const audio_utils::WavSpec spec{.channels = 1, .sample_rate = rate, .bits_per_sample = 32,
                                  .format = audio_utils::SampleFormat::Float, .channel_mask = 0x1};
  auto writer = audio_utils::WavWriter::create(path, spec);
  if (!writer) return std::unexpected(writer.error());
  return Segment{std::move(*writer), std::move(path), start, 0, 0, rate, {}};
}

std::expected<void, std::string> write_silence(audio_utils::WavWriter& writer, std::uint64_t count) {
  static const std::vector<float> zeros(kRawBlockSamples, 0.0f);
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    if (auto written = writer.write_floats(std::span(zeros.data(), n)); !written) return written;
    count -= n;
  }
  return {};
}

void discard_segment(Segment& segment) {
  (void)segment.writer.keep_only_written();
  (void)segment.writer.finalize();
  std::error_code ec;
  std::filesystem::remove(segment.path, ec);
}

// Cuts the segment back to what reached its file; a segment with nothing on disk is removed. False
// when nothing is left to finish.
bool cut_back_to_disk(Segment& segment) {
  if (!segment.writer.keep_only_written()) {
    (void)segment.writer.finalize();
    return false;
  }
  segment.samples = segment.writer.samples_written();
  segment.padded_samples = std::min(segment.padded_samples, segment.samples);
  if (segment.samples > 0) return true;
  discard_segment(segment);
  return false;
}

// `disk_failing`: the segment is held through an outage, so part of what it was given may never have
// reached the file.
void finish_segment(Segment& segment, RawTrack track, const SegmentFinished& on_finished, bool disk_failing) {
  if (disk_failing && !cut_back_to_disk(segment)) return;
  const auto timing = segment.timing.finish();
  auto done = segment.writer.sync();
  if (!done) {
    log_track_error(false, "raw_audio_finalize_failed", track, done.error());
    if (cut_back_to_disk(segment)) (void)segment.writer.finalize();  // readable up to what reached it
    return;
  }
  done = segment.writer.finalize();
  if (!done) {
    log_track_error(false, "raw_audio_finalize_failed", track, done.error());
    return;
  }
  RawSegmentInfo info;
  info.track = raw_track_value(track);
  info.file = segment.path.filename().string();
  info.sample_rate = segment.sample_rate;
  info.start_unix_ms = segment.start_unix_ms;
  info.samples = segment.samples;
  info.padded_samples = segment.padded_samples;
  info.timing = timing;
  auto sidecar = segment.path;
  sidecar.replace_extension("json");
  if (auto written = write_sidecar(sidecar, info); !written) {
    log_track_error(false, "raw_audio_finalize_failed", track, written.error());
    return;
  }
  if (on_finished) on_finished(segment.path);
}

// A failing disk, from the first failed operation until a write goes through again. Only its start is
// logged (as the operation that failed) and its end (`raw_audio_write_resumed`). Blocks that arrive
// before the next attempt are not written; attempts come after a growing stretch of the track's own
// audio, so that a full disk costs neither a file nor a log line per block. The held segment keeps
// step: what it lost is written as silence ahead of the block that gets through.
struct Outage {
  std::uint64_t delay_ms = kRawRetryFirstMs;
  std::uint64_t waited_ms = 0;     // audio since the last attempt
  std::uint64_t lost_samples = 0;  // of the held segment, at its rate
  std::uint64_t lost_ms = 0;       // of the whole outage

  bool attempt_due() const { return waited_ms >= delay_ms; }
};

void note_failure(std::optional<Outage>& outage, bool warn, const char* name, RawTrack track, const std::string& error) {
  if (!outage) {
    log_track_error(warn, name, track, error);
    outage.emplace();
    return;
  }
  outage->delay_ms = std::min(outage->delay_ms * 2, kRawRetryLongestMs);
  outage->waited_ms = 0;
}

std::string thread_name(RawTrack track) {
  // Linux thread names hold 15 characters.
  return track == RawTrack::Mic ? "raw_mic-writer" : "raw_sys-writer";
}

}  // namespace

std::string_view raw_track_stem(RawTrack track) { return track == RawTrack::Mic ? "raw_mic" : "raw_system"; }
std::string_view raw_track_value(RawTrack track) { return track == RawTrack::Mic ? "mic" : "system"; }
std::string_view raw_track_name(RawTrack track) { return track == RawTrack::Mic ? "Mic" : "System"; }

void TimingFit::Sums::add(double px, double py) {
  n += 1;
  x += px;
  y += py;
  xx += px * px;
  xy += px * py;
  yy += py * py;
}

void TimingFit::add_block(double x, double y) {
  if (!window_ || y < window_->second) window_.emplace(x, y);
  if (++blocks_ % kWindowBlocks == 0) {
    sums_.add(window_->first, window_->second);
    last_y_ = window_->second;
    window_.reset();
  }
}

std::optional<SegmentTiming> TimingFit::finish() const {
  auto s = sums_;
  double y_cur = last_y_;
  if (window_) {
    s.add(window_->first, window_->second);
    y_cur = window_->second;
  }
  if (s.n < 3) return std::nullopt;
  const double Sxx = s.xx - s.x * s.x / s.n;
  if (!(Sxx > 0)) return std::nullopt;
  const double Sxy = s.xy - s.x * s.y / s.n;
  const double slope = Sxy / Sxx;
  const double Syy = s.yy - s.y * s.y / s.n;
  const double sse = std::max(Syy - Sxy * slope, 0.0);
  return SegmentTiming{blocks_, round3(-slope * 1000.0), round3(std::sqrt(sse / s.n)), round3(y_cur)};
}

RawTapTrack::RawTapTrack(RawTapChannel::Sender sender, std::filesystem::path dir, WallClockMs clock,
                         std::shared_ptr<RunPool> pool)
    : sender_(std::move(sender)),
      dir_(std::move(dir)),
      clock_(clock ? std::move(clock) : WallClockMs(unix_ms_now)),
      pool_(std::move(pool)) {
  block_.reserve(kRawBlockSamples);
}

RawTapTrack::~RawTapTrack() {
  if (!block_.empty()) send_block();
  sender_.close();
}

void RawTapTrack::push(float sample, std::uint32_t rate) {
  if (rate != rate_ && !block_.empty()) send_block();
  rate_ = rate;
  if (block_.empty()) block_start_ = clock_();
  block_.push_back(sample);
  if (block_.size() >= kRawBlockSamples) send_block();
}

void RawTapTrack::push(std::span<const float> samples, std::uint32_t rate) {
  if (samples.empty()) return;
  if (rate != rate_ && !block_.empty()) send_block();
  rate_ = rate;
  while (!samples.empty()) {
    if (block_.empty()) block_start_ = clock_();
    const auto n = std::min(samples.size(), kRawBlockSamples - block_.size());
    block_.insert(block_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    samples = samples.subspan(n);
    if (block_.size() >= kRawBlockSamples) send_block();
  }
}

void RawTapTrack::send_block() {
  std::vector<float> samples = pool_ ? pool_->take() : std::vector<float>{};
  samples.reserve(kRawBlockSamples);
  samples.swap(block_);
  const auto count = samples.size();
  switch (sender_.try_send(RawTapBlock{std::move(samples), block_start_, pending_padding_, rate_})) {
    case RawTapChannel::Sender::TrySend::sent:
      pending_padding_ = 0;
      break;
    case RawTapChannel::Sender::TrySend::full:
      pending_padding_ += count;
      base::log::warn(kTarget, "raw_audio_queue_full", {{"dropped", pending_padding_}});
      break;
    case RawTapChannel::Sender::TrySend::closed:
      break;
  }
}

void raw_tap_writer_loop(const std::filesystem::path& dir, RawTrack track, RawTapChannel::Receiver receiver,
                         const SegmentFinished& on_finished, std::shared_ptr<RunPool> pool) {
  auto last_flush = async::Clock::global().now();
  std::optional<Segment> segment;
  std::optional<Outage> outage;
  // The block's buffer goes back to the track's pool at the end of its turn, whichever way it ends.
  struct GiveBack {
    RunPool* pool;
    std::vector<float>& samples;
    ~GiveBack() {
      if (pool) pool->give_back(std::move(samples));
    }
  };
  while (auto block = receiver.recv()) {
    const GiveBack give_back{pool.get(), block->samples};
    const std::uint32_t rate = block->sample_rate;
    const std::uint64_t block_samples = block->padding + block->samples.size();
    const std::uint64_t block_ms = block_samples * 1000 / rate;
    if (outage && !outage->attempt_due()) {
      outage->waited_ms += block_ms;
      outage->lost_ms += block_ms;
      if (segment) outage->lost_samples += block_samples * segment->sample_rate / rate;
      continue;
    }

    // A segment that must end gives way to a new one. Through an outage it is finished only once the
    // new one has taken its first block: until then the disk is not known to work again.
    std::uint64_t next_start = block->start_unix_ms;
    const bool gap_too_long =
        outage && segment && outage->lost_samples > std::uint64_t{segment->sample_rate} * kRawMaxGapSeconds;
    bool ends = segment && (segment->sample_rate != rate || gap_too_long);
    if (segment && !ends && segment->samples >= std::uint64_t{rate} * kRawSegmentSeconds) {
      next_start = segment->start_unix_ms + segment->samples * 1000 / rate;
      ends = true;
    }
    std::optional<Segment> ending;
    if (ends) {
      if (outage) ending = std::move(segment);
      else finish_segment(*segment, track, on_finished, false);
      segment.reset();
    }
    // Back to the segment held through the outage, with this block counted as lost.
    const auto keep_holding = [&] {
      segment = std::move(ending);
      if (segment) outage->lost_samples += block_samples * segment->sample_rate / rate;
    };

    const bool fresh = !segment;
    if (fresh) {
      auto opened = open_segment(dir, track, next_start, rate);
      if (!opened) {
        note_failure(outage, false, "raw_audio_segment_create_failed", track, opened.error());
        outage->lost_ms += block_ms;
        keep_holding();
        continue;
      }
      segment.emplace(std::move(*opened));
    }

    const std::uint64_t padding = block->padding + (outage && !fresh ? outage->lost_samples : 0);
    const std::uint64_t before = segment->writer.samples_written();
    auto written = write_silence(segment->writer, padding);
    if (written) written = segment->writer.write_floats(block->samples);
    if (!written) {
      note_failure(outage, false, "raw_audio_write_failed", track, written.error());
      outage->lost_ms += block_ms;
      if (ending) {
        discard_segment(*segment);  // the new segment goes again: the held one is still the track's
        keep_holding();
        continue;
      }
      // The writer keeps what it took; the rest of the block becomes silence once writing works again.
      const std::uint64_t taken = segment->writer.samples_written() - before;
      segment->samples += taken;
      segment->padded_samples += std::min(taken, padding);
      outage->lost_samples = padding + block->samples.size() - taken;
      continue;
    }
    if (ending) finish_segment(*ending, track, on_finished, true);
    if (outage) {
      base::log::info(kTarget, "raw_audio_write_resumed",
                      {{"track", std::string(raw_track_name(track))}, {"lost_ms", outage->lost_ms}});
      outage.reset();
    }
    const double x = static_cast<double>(segment->samples + padding) / rate;
    const double y = static_cast<double>(block->start_unix_ms) - static_cast<double>(segment->start_unix_ms) - 1000.0 * x;
    segment->timing.add_block(x, y);
    segment->samples += padding + block->samples.size();
    segment->padded_samples += padding;

    const auto now = async::Clock::global().now();
    if (now - last_flush >= std::chrono::seconds(1)) {
      // A failed flush keeps its bytes in the writer: nothing is lost yet, but the disk is failing.
      if (auto flushed = segment->writer.flush_header(); !flushed) {
        note_failure(outage, true, "raw_audio_flush_failed", track, flushed.error());
      }
      last_flush = now;
    }
  }
  receiver.close();
  if (segment) finish_segment(*segment, track, on_finished, outage.has_value());
}

std::expected<RawTapTrack, std::string> raw_tap_spawn(const std::filesystem::path& dir, RawTrack track,
                                                      SegmentFinished on_finished, WallClockMs clock) {
  auto [sender, receiver] = RawTapChannel::make(kRawQueueBlocks, kRawBlocksPerWake);
  auto pool = std::make_shared<RunPool>();
  if (!on_finished) on_finished = [](const std::filesystem::path& wav) { brevanto_flac::spawn_flac_conversion(wav); };
  try {
    // Held from before the thread starts, so that an exit never misses it.
    auto work = std::make_shared<brevanto_flac::BackgroundWork>();
    std::thread([work, dir, track, receiver = std::move(receiver), on_finished = std::move(on_finished), pool]() mutable {
      pthread_setname_np(pthread_self(), thread_name(track).c_str());
      raw_tap_writer_loop(dir, track, std::move(receiver), on_finished, std::move(pool));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return RawTapTrack(std::move(sender), dir, std::move(clock), std::move(pool));
}

}  // namespace audio_actual
