#pragma once
// One segment encoded in pieces side by side and joined into one stream (see SegmentPieces).
#include "mp3/buffered_file.hpp"
#include "mp3/error.hpp"
#include "mp3/segment.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>

namespace mp3::detail {

// How many pieces a segment of `frames` samples is cut into when `wanted` are asked for: each piece
// long enough that the frames a join costs are a small part of it.
std::size_t piece_count(std::uint64_t frames, int frame_samples, std::size_t wanted);

// Writes the segment's samples [first, first + frames) of `source` (an exact-length WAV, one channel's
// means as the segment writers take them) into `file` as one stream, reporting to `progress`. Gives the
// bytes written; the file is flushed but not synced.
std::expected<std::uint64_t, Mp3Error> write_segment_pieces(const std::filesystem::path& source, std::uint64_t first,
                                                            std::uint64_t frames, std::uint32_t rate,
                                                            BufferedFile& file, SegmentProgress* progress,
                                                            const SegmentPieces& pieces);

}  // namespace mp3::detail
