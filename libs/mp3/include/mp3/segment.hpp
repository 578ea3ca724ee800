#pragma once
// Cutting a recording into consecutive mono MP3 files of a fixed duration: "segment-0000.mp3",
// "segment-0001.mp3", ... in the output folder. Every segment but the last holds exactly the
// duration's frames; no empty segment is created. Blocking.
#include "mp3/error.hpp"

#include <audio-utils/decoder.hpp>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mp3 {

std::string segment_file_name(std::size_t index);

// A duration as written in errors: its largest whole unit with the non-zero fraction digits
// ("1.5s", "250ms", "0ns").
std::string duration_text(const audio_utils::Duration& duration);

std::expected<std::vector<std::filesystem::path>, Mp3Error> split_into_mp3_segments(
    const std::filesystem::path& source, const std::filesystem::path& output_folder,
    const audio_utils::Duration& segment_duration);

// The same cut with each segment written on its own (side by side on several threads), for
// sources whose frame count is exact before decoding (uncompressed WAV): `count_mp3_segments` gives
// how many segments split_into_mp3_segments would write, none for other sources (they take the
// split above), and `write_mp3_segment` writes segment `index` of them to the same file, byte for
// byte, reading only that segment's frames of the source.

// How far a segment's file has got, shared between its writer and readers that follow it. The
// writer reports the bytes that have reached the file and its end; a reader waits for more.
class SegmentProgress {
 public:
  enum class State { writing, complete, failed };
  struct Written {
    std::uint64_t bytes = 0;
    State state = State::writing;
  };

  void wrote(std::uint64_t bytes_in_file);
  void finish(bool complete);
  // Nobody wants the segment any more: its writer stops at its next block, readers see a failure.
  void abandon();
  bool abandoned() const;

  Written now() const;
  // Blocks until the file holds more than `offset` bytes or the writer has ended.
  Written wait_past(std::uint64_t offset) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Written written_;
  bool abandoned_ = false;
};

std::expected<std::optional<std::size_t>, Mp3Error> count_mp3_segments(const std::filesystem::path& source,
                                                                       const audio_utils::Duration& segment_duration);

// One segment encoded in pieces side by side. With `count` 1 (or a segment too short to share) one
// encoder writes it, byte for byte what split_into_mp3_segments writes. With more, the segment's
// writer encodes the first piece itself, straight into the file, while each further piece is encoded
// by a fresh encoder started a few frames early, in a job handed to `run` (which must run it on
// another thread; a job the writer needs before it has started is run by the writer itself). Each
// piece is joined to the stream before it on a frame boundary (see frame_run.hpp) within the first
// `seam_frames` frames past its start; where no frame there fits, the encoder before it goes on
// through the piece instead. The file is one MP3 stream of the same frame count as the one-encoder
// file, decoding to the same samples but for the encoders' differences around each join.
struct SegmentPieces {
  std::size_t count = 1;
  std::function<void(std::move_only_function<void()>)> run;
  std::uint64_t seam_frames = 16;
};

// The segment's path (output folder / segment_file_name(index)); a segment past the source's end
// fails with an `Io` error and leaves no file. `progress` hears of the bytes as they reach the file
// (every few blocks) and of the end; an abandoned progress stops the writer with an `Io` error.
std::expected<std::filesystem::path, Mp3Error> write_mp3_segment(const std::filesystem::path& source,
                                                                 const std::filesystem::path& output_folder,
                                                                 const audio_utils::Duration& segment_duration,
                                                                 std::size_t index, SegmentProgress* progress = nullptr,
                                                                 const SegmentPieces& pieces = {});

// The samples the segment writers encode, decoded once from any source: each frame's mean at the
// source's rate, as a mono 32-bit float WAV at `destination` (a 68-byte header, then 4 bytes a frame).
// Its frame count is exact, so count_mp3_segments and write_mp3_segment take it, and every segment
// cut from it is byte for byte the one split_into_mp3_segments cuts from `source`. Returns the frames
// written; on failure no file is left. Not synced: it is meant to be read at once and removed.
// With `pieces`, an MP3 file of frames only (no gapless tag) is decoded in as many pieces side by
// side, each from a few frames before its own, into the same samples.
std::expected<std::uint64_t, Mp3Error> write_segment_samples(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination,
                                                             const SegmentPieces& pieces = {});

}  // namespace mp3
