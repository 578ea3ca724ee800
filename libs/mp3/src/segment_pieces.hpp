#pragma once
// One segment encoded in pieces side by side and joined into one stream (see SegmentPieces).
#include "mp3/buffered_file.hpp"
#include "mp3/error.hpp"
#include "mp3/segment.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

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

namespace mp3::detail {

// The samples of write_segment_samples decoded in pieces side by side, for an MP3 file of frames
// only with no gapless tag (what this app writes): each piece decodes its frames from a few frames
// earlier and writes its samples in place. None when the source is no such file, or a piece's frames
// did not give their samples exactly (the caller then decodes it whole); on failure the file is left
// for the caller to remove.
std::optional<std::expected<std::uint64_t, Mp3Error>> write_segment_samples_in_pieces(
    const std::filesystem::path& source, const std::filesystem::path& destination, std::uint32_t rate,
    const SegmentPieces& pieces);

}  // namespace mp3::detail
