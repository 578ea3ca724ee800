#pragma once
// Cutting a recording into consecutive mono MP3 files of a fixed duration: "segment-0000.mp3",
// "segment-0001.mp3", ... in the output folder. Every segment but the last holds exactly the
// duration's frames; no empty segment is created. Blocking.
#include "mp3/error.hpp"

#include <audio-utils/decoder.hpp>

#include <expected>
#include <filesystem>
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

}  // namespace mp3
