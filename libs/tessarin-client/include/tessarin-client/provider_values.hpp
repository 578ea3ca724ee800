#pragma once
// Values several providers write the same way: time offsets (seconds as a number, a text with a
// trailing "s", or a seconds-and-nanos object), speaker numbers inside labels, and the text forms of
// the requested languages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessarin-interface/language.hpp"

namespace tessarin_client {

// A decimal number written plainly (digits, one sign, a point, an exponent; no white space, hex,
// "inf" or "nan"); none for anything else or a value beyond the double range.
std::optional<double> parse_decimal_number(std::string_view text);

// A number as it stands; a text without one trailing "s" read as a decimal number; an object's
// "seconds" plus "nanos" / 1e9 (each only when a number). Anything else, or an unreadable text, is 0.
double parse_offset_seconds(const nlohmann::json& value);

// last - first, held at the largest finite magnitude: two finite provider times can be far enough apart
// that the difference is infinite, which cannot be written as JSON.
double span_seconds(double first, double last);

// The first run of ASCII digits of the label as an unsigned number ("speaker_1" is 1, "spk3b7" 3);
// none without a digit or when the run does not fit 64 bits.
std::optional<std::uint64_t> parse_speaker_number(std::string_view label);

// The tag text of every requested language, in order, duplicates kept, empty texts skipped.
std::vector<std::string> requested_language_codes(const std::vector<tessarin_interface::Language>& languages);

// The content type of an uploaded recording by its extension, exact case: wav, mp3, ogg, flac, m4a
// (audio/mp4), webm; "application/octet-stream" otherwise (mp4 included).
std::string_view upload_audio_content_type(const std::filesystem::path& path);

}  // namespace tessarin_client
