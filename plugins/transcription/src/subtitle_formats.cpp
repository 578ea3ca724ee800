#include "transcription-plugin/subtitles.hpp"

#include "subtitle_readers.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace transcription_plugin {

namespace fs = std::filesystem;
using readers::split_lines;

namespace readers {

std::vector<std::string_view> split_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < limit) {
    const auto end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));
  }
  return lines;
}

}  // namespace readers

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "[HH:]MM:SS<sep>fff" with `fraction_digits` of fraction (2: centiseconds, 3: milliseconds).
std::optional<std::uint64_t> clock_time(std::string_view text, char separator) {
  text = trim(text);
  const auto dot = text.rfind(separator);
  if (dot == std::string_view::npos) return std::nullopt;
  auto fraction_text = text.substr(dot + 1);
  auto fraction = number(fraction_text);
  if (!fraction || fraction_text.size() > 3) return std::nullopt;
  std::uint64_t ms = *fraction;
  for (auto digits = fraction_text.size(); digits < 3; ++digits) ms *= 10;
  std::uint64_t total = 0;
  std::string_view rest = text.substr(0, dot);
  int parts = 0;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    auto part = number(rest.substr(0, colon));
    if (!part) return std::nullopt;
    total = total * 60 + *part;
    ++parts;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts < 2 || parts > 3) return std::nullopt;
  return total * 1000 + ms;
}

// "start --> end[ settings]".
std::optional<std::pair<std::uint64_t, std::uint64_t>> timing_line(std::string_view line, char separator) {
  const auto arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  auto end_text = trim(line.substr(arrow + 3));
  end_text = end_text.substr(0, end_text.find_first_of(" \t"));
  auto start = clock_time(line.substr(0, arrow), separator);
  auto end = clock_time(end_text, separator);
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

std::string join_lines(std::span<const std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Blocks of non-empty lines.
std::vector<std::vector<std::string_view>> blocks_of(std::string_view text) {
  std::vector<std::vector<std::string_view>> blocks(1);
  for (auto line : split_lines(text)) {
    if (trim(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

bool is_number(std::string_view text) {
  text = trim(text);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// SubRip: blocks of non-blank lines, each line holding "-->" the timing line of a cue (read with
// "," or "." before the milliseconds). The line before a timing line is that cue's number when it
// opens the block or is a number; otherwise it is text of the cue before. A timing line that does
// not read drops its cue, and a block without one, or the lines before its first cue, are dropped.
ParsedSubtitle parse_srt(std::string_view text) {
  ParsedSubtitle parsed;
  for (const auto& block : blocks_of(text)) {
    std::vector<std::size_t> arrows;
    for (std::size_t i = 0; i < block.size(); ++i)
      if (block[i].contains("-->")) arrows.push_back(i);
    if (arrows.empty()) {
      ++parsed.skipped;
      continue;
    }
    // Where each cue's lines begin: its number, else its timing line.
    std::vector<std::size_t> begins;
    for (std::size_t k = 0; k < arrows.size(); ++k) {
      const auto arrow = arrows[k];
      const bool numbered = arrow > 0 && (k == 0 ? true : arrow - 1 > arrows[k - 1] && is_number(block[arrow - 1]));
      begins.push_back(numbered ? arrow - 1 : arrow);
    }
    if (begins[0] > 0) ++parsed.skipped;
    for (std::size_t k = 0; k < arrows.size(); ++k) {
      const auto arrow = arrows[k];
      auto timing = timing_line(block[arrow], ',');
      if (!timing) timing = timing_line(block[arrow], '.');
      if (!timing) {
        ++parsed.skipped;
        continue;
      }
      std::optional<std::string> identifier;
      if (begins[k] < arrow) identifier = std::string(trim(block[begins[k]]));
      const auto end = k + 1 < arrows.size() ? begins[k + 1] : block.size();
      std::span<const std::string_view> body(block.begin() + static_cast<std::ptrdiff_t>(arrow + 1),
                                             block.begin() + static_cast<std::ptrdiff_t>(end));
      parsed.cues.push_back({std::move(identifier), timing->first, timing->second, join_lines(body)});
    }
  }
  return parsed;
}

// SubStation text: "{...}" override blocks dropped, "\N" and "\n" as line breaks, "\h" as a space.
// A "{" without a later "}" stays as text. Each search for "}" starts past the last one found, and
// once none is left no "{" searches again, so the text is read once.
std::string ssa_text(std::string_view text) {
  std::string out;
  bool no_close_left = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && !no_close_left) {
      const auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
      no_close_left = true;
    }
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n' || text[i + 1] == 'h')) {
      out += text[i + 1] == 'h' ? ' ' : '\n';
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// SubStation: the "Dialogue:" lines of the "[Events]" section, their fields named by its "Format:"
// line. A dialogue line without a readable start and end is dropped.
ParsedSubtitle parse_ssa(std::string_view text) {
  ParsedSubtitle parsed;
  bool in_events = false;
  std::vector<std::string> format;
  for (auto line : split_lines(text)) {
    line = trim(line);
    if (line.starts_with('[')) {
      in_events = line == "[Events]";
      continue;
    }
    if (!in_events) continue;
    if (line.starts_with("Format:")) {
      format.clear();
      std::string_view fields = line.substr(7);
      while (true) {
        const auto comma = fields.find(',');
        format.emplace_back(trim(fields.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        fields.remove_prefix(comma + 1);
      }
      continue;
    }
    if (!line.starts_with("Dialogue:")) continue;
    std::string_view values = line.substr(9);
    std::optional<std::uint64_t> start, end;
    std::string body;
    for (std::size_t i = 0; i < format.size(); ++i) {
      std::string_view value;
      if (i + 1 == format.size()) {
        value = values;  // the text is the last field and may hold commas
      } else {
        const auto comma = values.find(',');
        if (comma == std::string_view::npos) break;
        value = values.substr(0, comma);
        values.remove_prefix(comma + 1);
      }
      if (format[i] == "Start") start = clock_time(value, '.');
      else if (format[i] == "End") end = clock_time(value, '.');
      else if (format[i] == "Text") body = ssa_text(value);
    }
    if (start && end) parsed.cues.push_back({std::nullopt, *start, *end, std::move(body)});
    else ++parsed.skipped;
  }
  return parsed;
}

// Frames at `fps` as milliseconds, rounded; none when the result does not fit 64 bits (a tiny rate
// or a huge frame number).
std::optional<std::uint64_t> frames_to_ms(std::uint64_t frames, double fps) {
  const double ms = static_cast<double>(frames) * 1000.0 / fps + 0.5;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (!(ms >= 0.0 && ms < kLimit)) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// A MicroDVD line's frames and text: "{start}{end}text".
struct FrameCue {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view text;
};
std::optional<FrameCue> frame_cue(std::string_view line) {
  if (!line.starts_with('{')) return std::nullopt;
  const auto close1 = line.find('}');
  if (close1 == std::string_view::npos || close1 + 1 >= line.size() || line[close1 + 1] != '{') return std::nullopt;
  const auto close2 = line.find('}', close1 + 1);
  if (close2 == std::string_view::npos) return std::nullopt;
  const auto start = number(line.substr(1, close1 - 1));
  const auto end = number(line.substr(close1 + 2, close2 - close1 - 2));
  if (!start || !end) return std::nullopt;
  return FrameCue{*start, *end, line.substr(close2 + 1)};
}

// MicroDVD: one cue a line, frames; "|" breaks lines. A first cue "{1}{1}23.976" (or {0}{0}) gives the
// rate, a finite positive number. A line that is no cue, or whose times do not fit at that rate, is
// dropped.
ParsedSubtitle parse_microdvd(std::string_view text) {
  ParsedSubtitle parsed;
  double fps = 25.0;
  bool first = true;
  for (auto line : split_lines(text)) {
    line = trim(line);
    if (line.empty()) continue;
    const auto cue = frame_cue(line);
    if (!cue) {
      ++parsed.skipped;
      continue;
    }
    std::string body(cue->text);
    if (first && cue->start == cue->end && cue->start <= 1) {
      first = false;
      double rate = 0;
      auto [ptr, error] = std::from_chars(body.data(), body.data() + body.size(), rate);
      if (error == std::errc() && ptr == body.data() + body.size() && std::isfinite(rate) && rate > 0) {
        fps = rate;
        continue;
      }
    }
    first = false;
    const auto start_ms = frames_to_ms(cue->start, fps);
    const auto end_ms = frames_to_ms(cue->end, fps);
    if (!start_ms || !end_ms) {
      ++parsed.skipped;
      continue;
    }
    std::replace(body.begin(), body.end(), '|', '\n');
    parsed.cues.push_back({std::nullopt, *start_ms, *end_ms, std::move(body)});
  }
  return parsed;
}

}  // namespace

namespace {

// Windows-1252's 0x80-0x9F (the five bytes it leaves undefined read as the C1 controls).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone surrogate
    base::append_utf8(out, unit);
  }
  if (bytes.size() % 2 != 0) base::append_utf8(out, 0xFFFD);  // a cut last unit
  return out;
}

// Zero bytes at every other position of the first bytes (and none between): UTF-16 without a mark.
std::optional<bool> utf16_without_mark(std::string_view bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 256) & ~std::size_t{1};
  if (n < 4) return std::nullopt;
  std::size_t zero_even = 0, zero_odd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? zero_even : zero_odd);
  }
  if (zero_odd == n / 2 && zero_even == 0) return true;   // little-endian ASCII
  if (zero_even == n / 2 && zero_odd == 0) return false;  // big-endian ASCII
  return std::nullopt;
}

}  // namespace

std::string subtitle_text_as_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), true);
  else if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), false);
  else if (const auto little = utf16_without_mark(bytes)) return utf16_to_utf8(bytes, *little);
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    base::append_utf8(out, byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : char32_t{byte});
  }
  return out;
}

std::string webvtt_text_as_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), false);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return base::to_valid_utf8(bytes);
}

std::string subtitle_text_as_utf8(SubtitleFormat format, std::string_view bytes) {
  return format == SubtitleFormat::vtt ? webvtt_text_as_utf8(bytes) : subtitle_text_as_utf8(bytes);
}

std::optional<SubtitleFormat> subtitle_format_of_extension(const fs::path& path) {
  const auto extension = path.extension().string();
  if (extension == ".srt") return SubtitleFormat::srt;
  if (extension == ".vtt") return SubtitleFormat::vtt;
  if (extension == ".ssa") return SubtitleFormat::ssa;
  if (extension == ".ass") return SubtitleFormat::ass;
  if (extension == ".sub") return SubtitleFormat::microdvd;
  return std::nullopt;
}

std::optional<SubtitleFormat> sniff_subtitle_format(std::string_view text) {
  const auto lines = split_lines(text, 32);
  if (readers::has_webvtt_signature(text)) return SubtitleFormat::vtt;
  for (auto line : lines) {
    line = trim(line);
    if (line == "[Script Info]" || line == "[Events]") {
      for (auto other : lines)
        if (trim(other) == "ScriptType: v4.00+") return SubtitleFormat::ass;
      return SubtitleFormat::ssa;
    }
    if (line.starts_with('{') && !parse_microdvd(line).cues.empty()) return SubtitleFormat::microdvd;
    if (timing_line(line, ',')) return SubtitleFormat::srt;
  }
  return std::nullopt;
}

ParsedSubtitle parse_subtitle_text(SubtitleFormat format, std::string_view text) {
  std::string readable;
  readable.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') readable += "\xEF\xBF\xBD";
    else readable += c;
  }
  switch (format) {
    case SubtitleFormat::srt: return parse_srt(readable);
    case SubtitleFormat::vtt: return readers::parse_webvtt(readable);
    case SubtitleFormat::ssa:
    case SubtitleFormat::ass: return parse_ssa(readable);
    case SubtitleFormat::microdvd: return parse_microdvd(readable);
  }
  return {};
}

Subtitle subtitle_from_parsed(const ParsedSubtitle& parsed) {
  Subtitle subtitle;
  for (const auto& cue : parsed.cues) {
    std::optional<std::string> speaker;
    if (cue.identifier && !cue.identifier->empty()) speaker = cue.identifier;
    subtitle.tokens.push_back({cue.text, cue.start_ms, cue.end_ms, std::move(speaker)});
  }
  subtitle.skipped = parsed.skipped;
  return subtitle;
}

}  // namespace transcription_plugin
