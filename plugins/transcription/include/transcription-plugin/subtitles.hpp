#pragma once
// Subtitle files as timed tokens, and a session's words written as WebVTT.
//
// Reading: the format comes from the extension ("srt", "vtt", "ssa", "ass", "sub"), otherwise from the
// first 32 lines; a WebVTT file is UTF-8 by its format's rule, the others' encoding is told by the
// content (subtitle_text_as_utf8). Every format becomes WebVTT cues (a SubRip cue keeps its number as identifier, a
// WebVTT cue its identifier; SubStation override tags are dropped and "\N" becomes a line break;
// MicroDVD frames count at 25 per second unless the first cue states the rate), and each cue one
// token whose speaker is the cue identifier. WebVTT is read by the format's own parsing rules, the
// others forgivingly; in each a malformed block (a line, in SubStation and MicroDVD) is dropped
// alone and counted. Lines end in "\r\n", "\n" or "\r", and a NUL reads as U+FFFD. Only a regular file of at most 16 MiB is read, and only
// below the roots the caller allows (the user's home, the app's data folder), reached without a
// symlink below the root.
#include <json/schema.hpp>
#include <transcript/vtt_word.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace transcription_plugin {

inline constexpr std::uintmax_t kMaxSubtitleBytes = 16u << 20;

struct VttCue {
  std::optional<std::string> identifier;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;  // lines joined with "\n"
};

enum class SubtitleFormat { srt, vtt, ssa, ass, microdvd };

// A file's cues in file order, and how many of its blocks were dropped as malformed (comments, style
// and region blocks and empty lines are not counted).
struct ParsedSubtitle {
  std::vector<VttCue> cues;
  std::uint32_t skipped = 0;
};

struct Token {
  std::string text;
  std::uint64_t start_time = 0;
  std::uint64_t end_time = 0;
  std::optional<std::string> speaker;
};
constexpr auto json_schema(json::tag<Token>) {
  return json::record<Token>("Token", json::field("text", &Token::text), json::field("start_time", &Token::start_time),
                             json::field("end_time", &Token::end_time), json::field("speaker", &Token::speaker));
}
struct Subtitle {
  std::vector<Token> tokens;
  std::uint32_t skipped = 0;  // ParsedSubtitle::skipped
};
constexpr auto json_schema(json::tag<Subtitle>) {
  return json::record<Subtitle>("Subtitle", json::field("tokens", &Subtitle::tokens),
                                json::field("skipped", &Subtitle::skipped));
}

// A subtitle file's bytes as UTF-8, the encoding told by the content: a UTF-8 byte order mark is
// dropped; UTF-16 (by its mark, or without one by zero bytes at every other position) is decoded;
// other valid UTF-8 stays; anything else is read as Windows-1252.
std::string subtitle_text_as_utf8(std::string_view bytes);
// A WebVTT file's bytes by its format's rule: UTF-8, a UTF-8 byte order mark dropped and each
// ill-formed sequence read as U+FFFD. Only a UTF-16 byte order mark, which no UTF-8 text starts
// with, still makes it UTF-16.
std::string webvtt_text_as_utf8(std::string_view bytes);
// The text of a file in `format`: webvtt_text_as_utf8 for WebVTT, subtitle_text_as_utf8 for the others.
std::string subtitle_text_as_utf8(SubtitleFormat format, std::string_view bytes);

std::optional<SubtitleFormat> subtitle_format_of_extension(const std::filesystem::path& path);
// Decided from the first 32 lines; none when no format matches.
std::optional<SubtitleFormat> sniff_subtitle_format(std::string_view text);
// `text` as subtitle_text_as_utf8 gives it: a byte order mark still at its start is text.
ParsedSubtitle parse_subtitle_text(SubtitleFormat format, std::string_view text);
// One token per cue, in order; the speaker is the identifier unless it is empty.
Subtitle subtitle_from_parsed(const ParsedSubtitle& parsed);
// Reads and converts a file: "could not detect subtitle format automatically", or "file i/o error
// occurred while trying to read or write from a file: <reason>". The path must be absolute and lie
// below one of `allowed_roots` (reason "not inside the home or data folder", decided before the file
// system is touched); no component below the root may be a symlink ("Too many levels of symbolic
// links") and the file must be regular ("not a regular file"; a FIFO is opened without blocking).
std::expected<Subtitle, std::string> parse_subtitle(const std::filesystem::path& path,
                                                    std::span<const std::filesystem::path> allowed_roots);
// The command's refusal of a file that is neither the vault's nor one the user chose
// (settings-plugin's user_files.hpp), before anything is read.
inline constexpr std::string_view kSubtitleFileRefused =
    "The subtitles were not read: only a subtitle file you choose with Import subtitles… can be read. Choose the file "
    "there.";

// "HH:MM:SS.mmm", hours with at least two digits.
std::string vtt_timestamp(std::uint64_t ms);
// One cue per word. Line breaks in identifiers and text become spaces and "-->" becomes "->", so
// nothing a word holds can end or split its cue.
std::string vtt_file_text(std::span<const transcript::VttWord> words);
// Writes <sessions dir of the session>/transcript.vtt through a temporary sibling and returns its path.
// The session's folder is opened (made when missing) below `sessions_dir` without following a
// symlink (listener-core's open_session_dir): a folder that is a link fails, nothing is written.
std::expected<std::filesystem::path, std::string> export_vtt(const std::filesystem::path& sessions_dir,
                                                             const std::string& session_id,
                                                             std::span<const transcript::VttWord> words);

}  // namespace transcription_plugin
