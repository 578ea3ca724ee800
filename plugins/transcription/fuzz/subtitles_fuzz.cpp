// libFuzzer entry: arbitrary bytes through the subtitle readers. The first byte picks the format
// (SubRip, WebVTT, SubStation, Advanced SubStation, MicroDVD) or, past those, leaves it to the
// content as a file without a known extension does. Besides crashes and undefined behaviour it checks
// that the readers only take text from the input (the cues' texts and identifiers together are never
// longer than it), that no cue comes without an input line, and that every cue becomes one token; and
// that the bytes of any file decode to valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "transcription-plugin/subtitles.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using transcription_plugin::SubtitleFormat;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  check(base::is_valid_utf8(transcription_plugin::subtitle_text_as_utf8(text)));
  constexpr SubtitleFormat kFormats[] = {SubtitleFormat::srt, SubtitleFormat::vtt, SubtitleFormat::ssa,
                                         SubtitleFormat::ass, SubtitleFormat::microdvd};
  std::optional<SubtitleFormat> format;
  if (data[0] < std::size(kFormats)) format = kFormats[data[0]];
  else format = transcription_plugin::sniff_subtitle_format(text);
  if (!format) return 0;

  const auto cues = transcription_plugin::parse_subtitle_text(*format, text);
  std::size_t bytes = 0;
  for (const auto& cue : cues) bytes += cue.text.size() + (cue.identifier ? cue.identifier->size() : 0);
  check(bytes <= text.size());
  check(cues.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const auto subtitle = transcription_plugin::subtitle_from_parsed(cues);
  check(subtitle.tokens.size() == cues.size());
  return 0;
}
