#include "segment_pieces.hpp"

#include "mp3/encoder.hpp"
#include "mp3/frame_run.hpp"
#include "piece_jobs.hpp"

#include <audio-utils/decoder.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

namespace mp3::detail {
namespace {

constexpr std::size_t kBlock = 4096;
// Frames of the samples before a piece that its encoder is fed first, so that its filters and
// psychoacoustic state have settled where the join may fall.
constexpr std::uint64_t kWarmUpFrames = 6;
// Frames the encoder before a join goes on past it, beyond the frames tried for the join: it holds
// back about a frame of input, and the last frame tried needs its successor's reservoir reading.
constexpr std::uint64_t kOverrunFrames = 4;
// Frames before the first one tried for a join that are held back from the file: the join may write
// into their unused tail (a reservoir reaches back at most 511 bytes, two to four frames).
constexpr std::uint64_t kHeldBackFrames = 4;
// The shortest piece worth its own encoder, in frames.
constexpr std::uint64_t kShortestPiece = 256;
// Blocks encoded between reports to the progress.
constexpr std::size_t kBlocksPerReport = 16;

// Where piece `k` of `count` starts: a frame boundary, so that its frames fall on the stream's.
std::uint64_t piece_start(std::uint64_t frames, std::uint64_t frame_samples, std::size_t k, std::size_t count) {
  return frames / frame_samples * k / count * frame_samples;
}

using Stop = std::function<std::expected<void, Mp3Error>()>;

// Encodes the segment's samples [run.fed_until, to) through `run`'s encoder into whole frames; with
// `end`, flushes the encoder (which then goes). `after_block` runs after every block.
std::expected<void, Mp3Error> encode_into(FrameRun& run, const std::filesystem::path& source, std::uint64_t first,
                                          std::uint64_t to, bool end, const Stop& after_block) {
  if (run.fed_until < to) {
    auto decoder = audio_utils::AudioDecoder::open_file(source);
    if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
    if (!decoder->seek_to_frame(first + run.fed_until)) return std::unexpected(Mp3Error::io("the recording could not be read at a piece's start"));
    std::vector<float> means(kBlock), samples;
    std::vector<std::int16_t> block;
    std::vector<std::uint8_t> bytes;
    while (run.fed_until < to) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - run.fed_until));
      const std::size_t n = audio_utils::read_frame_means(*decoder, std::span(means).first(want), samples);
      if (n == 0) return std::unexpected(Mp3Error::io("the recording ended before its stated length"));
      block.resize(n);
      std::transform(means.begin(), means.begin() + static_cast<std::ptrdiff_t>(n), block.begin(), f32_to_i16);
      bytes.clear();
      if (auto encoded = run.encoder->encode_mono(block, bytes); !encoded) return encoded;
      run.fed_until += n;
      run.splitter.push(bytes);
      while (auto frame = run.splitter.next()) run.append(*frame);
      if (auto go_on = after_block(); !go_on) return go_on;
    }
  }
  if (end) {
    std::vector<std::uint8_t> bytes;
    if (auto flushed = run.encoder->flush(bytes); !flushed) return flushed;
    run.splitter.push(bytes);
    while (auto frame = run.splitter.next()) run.append(*frame);
    run.encoder.reset();
  }
  return {};
}

struct PiecePlan {
  std::filesystem::path source;
  std::uint64_t first = 0;  // the segment's first sample in the source
  std::uint32_t rate = 0;
  std::uint64_t begin = 0, end = 0;  // the samples fed, in the segment
  bool last = false;
};

std::expected<FrameRun, Mp3Error> encode_piece(const PiecePlan& plan, std::uint64_t frame_samples,
                                               const std::atomic<bool>& stop, SegmentProgress* progress) {
  auto encoder = Mp3Encoder::create(plan.rate, 1);
  if (!encoder) return std::unexpected(encoder.error());
  FrameRun run;
  run.encoder = std::move(*encoder);
  run.first_index = plan.begin / frame_samples;
  run.fed_until = plan.begin;
  const Stop check = [&]() -> std::expected<void, Mp3Error> {
    if (stop || (progress && progress->abandoned())) return std::unexpected(Mp3Error::io("the segment is no longer wanted"));
    return {};
  };
  if (auto encoded = encode_into(run, plan.source, plan.first, plan.end, plan.last, check); !encoded) {
    return std::unexpected(encoded.error());
  }
  return run;
}

}  // namespace

std::size_t piece_count(std::uint64_t frames, int frame_samples, std::size_t wanted) {
  const std::uint64_t mp3_frames = frames / static_cast<std::uint64_t>(std::max(frame_samples, 1));
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(mp3_frames / kShortestPiece, 1, std::max<std::size_t>(wanted, 1)));
}

std::expected<std::uint64_t, Mp3Error> write_segment_pieces(const std::filesystem::path& source, std::uint64_t first,
                                                            std::uint64_t frames, std::uint32_t rate,
                                                            BufferedFile& file, SegmentProgress* progress,
                                                            const SegmentPieces& pieces) {
  auto encoder = Mp3Encoder::create(rate, 1);
  if (!encoder) return std::unexpected(encoder.error());
  const auto frame_samples = static_cast<std::uint64_t>(encoder->frame_samples());
  const std::size_t count = piece_count(frames, static_cast<int>(frame_samples), pieces.count);
  const std::uint64_t overrun = (pieces.seam_frames + kOverrunFrames) * frame_samples;
  const auto start = [&](std::size_t k) { return piece_start(frames, frame_samples, k, count); };
  // The samples the encoder of piece k is fed to: past the next piece's start, for the join.
  const auto feed_end = [&](std::size_t k) { return k + 1 == count ? frames : std::min(frames, start(k + 1) + overrun); };
  // The first frame tried for the join of piece k.
  const auto first_seam = [&](std::size_t k) { return start(k) / frame_samples + 1; };

  PieceJobs<FrameRun> jobs;
  for (std::size_t k = 1; k < count; ++k) {
    PiecePlan plan{source, first, rate, start(k) - kWarmUpFrames * frame_samples, feed_end(k), k + 1 == count};
    jobs.add([plan = std::move(plan), frame_samples, progress](const std::atomic<bool>& stop) {
      return encode_piece(plan, frame_samples, stop, progress);
    }, pieces.run);
  }

  FrameRun run;
  run.encoder = std::move(*encoder);
  std::uint64_t written = 0;
  // Writes out the frames before stream index `limit` and tells the progress.
  const auto write_out = [&](std::uint64_t limit) -> std::expected<void, Mp3Error> {
    limit = std::min(limit, run.end_index());
    if (limit <= run.first_index) return {};
    const auto n = static_cast<std::size_t>(limit - run.first_index);
    const std::size_t bytes = n < run.starts.size() ? run.starts[n] : run.bytes.size();
    if (auto done = file.write(std::span(run.bytes).first(bytes)); !done) return std::unexpected(Mp3Error::io(done.error()));
    written += bytes;
    run.drop_before(limit);
    if (auto flushed = file.flush(); !flushed) return std::unexpected(Mp3Error::io(flushed.error()));
    if (progress) progress->wrote(written);
    return {};
  };
  std::uint64_t hold_from = count > 1 ? first_seam(1) - kHeldBackFrames : UINT64_MAX;
  std::size_t blocks = 0;
  const Stop after_block = [&]() -> std::expected<void, Mp3Error> {
    if (++blocks % kBlocksPerReport != 0) return {};
    if (progress && progress->abandoned()) return std::unexpected(Mp3Error::io("the segment is no longer wanted"));
    return write_out(hold_from);
  };
  if (auto encoded = encode_into(run, source, first, feed_end(0), count == 1, after_block); !encoded) {
    return std::unexpected(encoded.error());
  }
  for (std::size_t k = 1; k < count; ++k) {
    const bool last = k + 1 == count;
    auto piece = jobs.take(k - 1);
    if (!piece) return std::unexpected(piece.error());
    const bool joined = join_frame_runs(run, *piece, first_seam(k), first_seam(k) + pieces.seam_frames).has_value();
    hold_from = last ? UINT64_MAX : first_seam(k + 1) - kHeldBackFrames;
    if (!joined) {
      // No frame of the piece fits on the stream before it: that stream's encoder goes on instead.
      if (auto encoded = encode_into(run, source, first, feed_end(k), last, after_block); !encoded) {
        return std::unexpected(encoded.error());
      }
    }
    if (auto out = write_out(hold_from); !out) return std::unexpected(out.error());
  }
  if (auto out = write_out(UINT64_MAX); !out) return std::unexpected(out.error());
  return written;
}

}  // namespace mp3::detail
