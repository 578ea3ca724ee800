// libFuzzer entry: arbitrary bytes through the subtitle readers, decoded as a file's bytes are. The
// first byte picks the format (SubRip, WebVTT, SubStation, Advanced SubStation, MicroDVD) or, past
// those, leaves it to the content as a file without a known extension does. Besides crashes and
// undefined behaviour it checks that the bytes of any file decode to valid UTF-8; that the readers
// only take text from the decoded input (the cues' texts and identifiers together are never longer
// than it, with each NUL grown to U+FFFD's three bytes), that every cue and every dropped block took
// at least one input line, that every cue becomes one token and the dropped count reaches the
// result; that a text without "\r" reads the same with "\r\n" line ends; and that a WebVTT cue never
// holds an empty line, a line with "-->" or a line end in its identifier.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "transcription-plugin/subtitles.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_cues(const transcription_plugin::ParsedSubtitle& a, const transcription_plugin::ParsedSubtitle& b) {
  return a.skipped == b.skipped &&
         std::equal(a.cues.begin(), a.cues.end(), b.cues.begin(), b.cues.end(), [](const auto& x, const auto& y) {
           return x.identifier == y.identifier && x.start_ms == y.start_ms && x.end_ms == y.end_ms && x.text == y.text;
         });
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using transcription_plugin::SubtitleFormat;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr SubtitleFormat kFormats[] = {SubtitleFormat::srt, SubtitleFormat::vtt, SubtitleFormat::ssa,
                                         SubtitleFormat::ass, SubtitleFormat::microdvd};
  std::optional<SubtitleFormat> format;
  if (data[0] < std::size(kFormats)) format = kFormats[data[0]];
  else format = transcription_plugin::sniff_subtitle_format(transcription_plugin::subtitle_text_as_utf8(input));
  if (!format) return 0;
  const std::string text = transcription_plugin::subtitle_text_as_utf8(*format, input);
  check(base::is_valid_utf8(text));

  const auto parsed = transcription_plugin::parse_subtitle_text(*format, text);
  const auto& cues = parsed.cues;
  std::size_t bytes = 0;
  for (const auto& cue : cues) bytes += cue.text.size() + (cue.identifier ? cue.identifier->size() : 0);
  check(bytes <= text.size() + 2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')));
  const auto line_ends = std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r');
  check(cues.size() + parsed.skipped <= static_cast<std::size_t>(line_ends) + 1);
  const auto subtitle = transcription_plugin::subtitle_from_parsed(parsed);
  check(subtitle.tokens.size() == cues.size() && subtitle.skipped == parsed.skipped);
  if (!text.contains('\r')) check(same_cues(transcription_plugin::parse_subtitle_text(*format, with_crlf(text)), parsed));

  if (*format == SubtitleFormat::vtt) {
    for (const auto& cue : cues) {
      const std::string lines = "\n" + cue.text + "\n";
      check(!lines.contains("-->") && (cue.text.empty() || !lines.contains("\n\n")) && !lines.contains('\r'));
      check(!cue.identifier || (!cue.identifier->contains("-->") && !cue.identifier->contains('\n')));
    }
  }
  return 0;
}
