#pragma once
// What the subtitle readers share: the file's lines, and the WebVTT reader.
#include "transcription-plugin/subtitles.hpp"

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace transcription_plugin::readers {

// The lines of the text (at most `limit` of them), each ended by "\r\n", "\n" or "\r". A final line end
// adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// "WEBVTT" alone, or followed by a space, a tab or a line end, at the very start of the decoded text.
bool has_webvtt_signature(std::string_view text);

// A WebVTT file read by the format's own parsing rules: signature, header, then blocks, each a cue,
// a comment, a style or region block, or dropped alone when it is none of these (a cue whose timing
// line fails among them). A line holding "-->" past a block's first two lines ends that block and
// starts the next. Identifiers and cue text are kept as written (markup and voice spans included);
// a file without the signature gives nothing. `text` holds no NUL (parse_subtitle_text replaces them).
ParsedSubtitle parse_webvtt(std::string_view text);

}  // namespace transcription_plugin::readers
