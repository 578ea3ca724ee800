#pragma once
// Conversions between WAV recordings and MP3.
//
// `wav_to_mp3` encodes a one- or two-channel WAV file (8/16/24/32-bit integer or 32-bit float) at its
// own rate into a temporary file beside the output, forces it to the storage device and renames it
// onto the output: the output holds its earlier content or the whole new file.
// `decode_to_wav` decodes any audio file the decoder reads into a 32-bit float WAV file with the
// source's channels and rate, samples copied unchanged.
#include "mp3/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>

namespace mp3 {

// A WAV integer sample read at `bits` bits (1 to 32) as a 16-bit sample: divided by 2^(bits-1) - 1,
// then clamped and scaled like a float sample (so -32768 at 16 bits gives -32767).
std::int16_t wav_int_to_i16(std::int32_t value, std::uint16_t bits);

std::expected<void, Mp3Error> wav_to_mp3(const std::filesystem::path& input, const std::filesystem::path& output);

std::expected<void, Mp3Error> decode_to_wav(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

}  // namespace mp3
