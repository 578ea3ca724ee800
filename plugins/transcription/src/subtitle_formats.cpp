#include "transcription-plugin/subtitles.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace transcription_plugin {

namespace fs = std::filesystem;

namespace {

// The lines of the text (at most `limit` of them), without their "\r\n" or "\n".
std::vector<std::string_view> split_lines(std::string_view text,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  std::vector<std::string_view> lines;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && lines.size() < limit) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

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

std::vector<VttCue> parse_srt(std::string_view text) {
  std::vector<VttCue> cues;
  for (const auto& block : blocks_of(text)) {
    std::size_t at = 0;
    std::optional<std::string> identifier;
    if (!block[0].contains("-->")) identifier = std::string(trim(block[at++]));
    if (at >= block.size()) continue;
    auto timing = timing_line(block[at], ',');
    if (!timing) timing = timing_line(block[at], '.');
    if (!timing) continue;
    std::span<const std::string_view> body(block.begin() + static_cast<std::ptrdiff_t>(at + 1), block.end());
    cues.push_back({std::move(identifier), timing->first, timing->second, join_lines(body)});
  }
  return cues;
}

std::vector<VttCue> parse_vtt(std::string_view text) {
  std::vector<VttCue> cues;
  for (const auto& block : blocks_of(text)) {
    if (block[0].starts_with("WEBVTT") || block[0].starts_with("NOTE") || block[0].starts_with("STYLE") ||
        block[0].starts_with("REGION"))
      continue;
    std::size_t at = 0;
    std::optional<std::string> identifier;
    if (!block[0].contains("-->")) identifier = std::string(block[at++]);
    if (at >= block.size()) continue;
    auto timing = timing_line(block[at], '.');
    if (!timing) continue;
    std::span<const std::string_view> body(block.begin() + static_cast<std::ptrdiff_t>(at + 1), block.end());
    cues.push_back({std::move(identifier), timing->first, timing->second, join_lines(body)});
  }
  return cues;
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

std::vector<VttCue> parse_ssa(std::string_view text) {
  std::vector<VttCue> cues;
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
    if (!line.starts_with("Dialogue:") || format.empty()) continue;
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
    if (start && end) cues.push_back({std::nullopt, *start, *end, std::move(body)});
  }
  return cues;
}

// Frames at `fps` as milliseconds, rounded; none when the result does not fit 64 bits (a tiny rate
// or a huge frame number).
std::optional<std::uint64_t> frames_to_ms(std::uint64_t frames, double fps) {
  const double ms = static_cast<double>(frames) * 1000.0 / fps + 0.5;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (!(ms >= 0.0 && ms < kLimit)) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// "{start}{end}text", frames; "|" breaks lines. A first cue "{1}{1}23.976" (or {0}{0}) gives the rate,
// a finite positive number. A cue whose times do not fit at that rate is skipped.
std::vector<VttCue> parse_microdvd(std::string_view text) {
  std::vector<VttCue> cues;
  double fps = 25.0;
  bool first = true;
  for (auto line : split_lines(text)) {
    line = trim(line);
    if (!line.starts_with('{')) continue;
    const auto close1 = line.find('}');
    if (close1 == std::string_view::npos || close1 + 1 >= line.size() || line[close1 + 1] != '{') continue;
    const auto close2 = line.find('}', close1 + 1);
    if (close2 == std::string_view::npos) continue;
    auto start = number(line.substr(1, close1 - 1));
    auto end = number(line.substr(close1 + 2, close2 - close1 - 2));
    if (!start || !end) continue;
    std::string body(line.substr(close2 + 1));
    if (first && *start == *end && *start <= 1) {
      first = false;
      double rate = 0;
      auto [ptr, error] = std::from_chars(body.data(), body.data() + body.size(), rate);
      if (error == std::errc() && ptr == body.data() + body.size() && std::isfinite(rate) && rate > 0) {
        fps = rate;
        continue;
      }
    }
    first = false;
    const auto start_ms = frames_to_ms(*start, fps);
    const auto end_ms = frames_to_ms(*end, fps);
    if (!start_ms || !end_ms) continue;
    std::replace(body.begin(), body.end(), '|', '\n');
    cues.push_back({std::nullopt, *start_ms, *end_ms, std::move(body)});
  }
  return cues;
}

}  // namespace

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
  if (!lines.empty() && trim(lines[0]).starts_with("WEBVTT")) return SubtitleFormat::vtt;
  for (auto line : lines) {
    line = trim(line);
    if (line == "[Script Info]" || line == "[Events]") {
      for (auto other : lines)
        if (trim(other) == "ScriptType: v4.00+") return SubtitleFormat::ass;
      return SubtitleFormat::ssa;
    }
    if (line.starts_with('{') && !parse_microdvd(line).empty()) return SubtitleFormat::microdvd;
    if (timing_line(line, ',')) return SubtitleFormat::srt;
  }
  return std::nullopt;
}

std::vector<VttCue> parse_subtitle_text(SubtitleFormat format, std::string_view text) {
  switch (format) {
    case SubtitleFormat::srt: return parse_srt(text);
    case SubtitleFormat::vtt: return parse_vtt(text);
    case SubtitleFormat::ssa:
    case SubtitleFormat::ass: return parse_ssa(text);
    case SubtitleFormat::microdvd: return parse_microdvd(text);
  }
  return {};
}

Subtitle subtitle_from_parsed(std::span<const VttCue> cues) {
  Subtitle subtitle;
  for (const auto& cue : cues) {
    std::optional<std::string> speaker;
    if (cue.identifier && !cue.identifier->empty()) speaker = cue.identifier;
    subtitle.tokens.push_back({cue.text, cue.start_ms, cue.end_ms, std::move(speaker)});
  }
  return subtitle;
}

}  // namespace transcription_plugin
