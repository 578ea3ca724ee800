#pragma once
// A run of whole MPEG layer III frames out of one encoder, numbered by their place in the stream
// they belong to, and the join of two runs of the same stream encoded apart.
//
// Two encoders started at different points of the same samples (the later one a few frames early,
// so that its filters and psychoacoustic state have settled) write frames that cover the same samples
// at the same stream index. Their frames can be joined at an index `c`: the frames of the first run
// before `c`, then those of the second from `c` on. What differs is the bit reservoir: frame `c` of the
// second run reads its first `main_data_begin` bytes from the frames before it in its own run. The
// join copies those bytes into the unused tail of the first run's last frames, which holds them when
// the first run left at least as many bytes free there (its own frame `c`'s main_data_begin). Nothing
// else changes: every frame keeps its header and side information, and the joined stream decodes from
// its first frame to its last.
#include "mp3/encoder.hpp"
#include "mp3/frames.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mp3 {

struct FrameRun {
  std::vector<std::uint8_t> bytes;   // the frames, one after the other
  std::vector<std::size_t> starts;   // where each frame begins in `bytes`
  std::uint64_t first_index = 0;     // the stream index of the first frame held
  std::optional<Mp3Encoder> encoder; // the encoder that wrote the run, while it may go on
  std::uint64_t fed_until = 0;       // samples of the stream handed to that encoder
  FrameSplitter splitter;            // the encoder's bytes that make no whole frame yet

  std::size_t size() const { return starts.size(); }
  std::uint64_t end_index() const { return first_index + starts.size(); }
  // The frame at stream index `index` (first_index <= index < end_index()).
  std::span<const std::uint8_t> frame(std::uint64_t index) const;
  std::span<std::uint8_t> frame(std::uint64_t index);
  void append(std::span<const std::uint8_t> frame);
  // Drops the frames from stream index `index` on.
  void truncate(std::uint64_t index);
  // Drops the frames before stream index `index`: they have been written out.
  void drop_before(std::uint64_t index);
};

// Joins `next` onto `run` at the first stream index in [from, to) where `next`'s frame keeps its
// reservoir in the joined stream (and both runs hold the frames that needs). On success `run` holds
// its frames before that index, then `next`'s from it on, and takes over `next`'s encoder, its
// unfinished bytes and fed_until; gives the index. None (both runs left as they were) when no index in the range fits.
std::optional<std::uint64_t> join_frame_runs(FrameRun& run, FrameRun& next, std::uint64_t from, std::uint64_t to);

}  // namespace mp3
