// WebVTT's file parsing: the signature line, an optional header block, then blocks separated by
// empty lines. Only a line that is truly empty separates blocks; white space is space, tab, form feed
// and the line ends.
#include "subtitle_readers.hpp"

#include <cstdint>
#include <optional>

namespace transcription_plugin::readers {

namespace {

constexpr std::string_view kArrow = "-->";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over one line.
struct Cursor {
  std::string_view line;
  std::size_t at = 0;

  bool done() const { return at >= line.size(); }
  bool next_is(char c) const { return !done() && line[at] == c; }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++at;
    return true;
  }
  void skip_white_space() {
    while (!done() && is_white_space(line[at])) ++at;
  }
  std::string_view digits() {
    const auto start = at;
    while (!done() && is_digit(line[at])) ++at;
    return line.substr(start, at - start);
  }
};

// The digits' value; none when it does not fit 64 bits.
std::optional<std::uint64_t> value_of(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "[hours:]MM:SS.mmm": minutes and seconds two digits up to 59, milliseconds three digits, hours any
// number of digits. A first field that is not two digits or is above 59 is the hours, and then the
// seconds must follow. None also when the time does not fit 64 bits of milliseconds.
std::optional<std::uint64_t> timestamp(Cursor& cursor) {
  const auto first = cursor.digits();
  if (first.empty()) return std::nullopt;
  auto hours = value_of(first);
  if (!hours) return std::nullopt;
  const bool first_is_hours = first.size() != 2 || *hours > 59;
  if (!cursor.take(':')) return std::nullopt;
  const auto second = cursor.digits();
  if (second.size() != 2) return std::nullopt;
  std::uint64_t minutes = *value_of(second);
  std::uint64_t seconds = 0;
  if (first_is_hours || cursor.next_is(':')) {
    if (!cursor.take(':')) return std::nullopt;
    const auto third = cursor.digits();
    if (third.size() != 2) return std::nullopt;
    seconds = *value_of(third);
  } else {
    seconds = minutes;
    minutes = *hours;
    hours = 0;
  }
  if (!cursor.take('.')) return std::nullopt;
  const auto fraction = cursor.digits();
  if (fraction.size() != 3) return std::nullopt;
  if (minutes > 59 || seconds > 59) return std::nullopt;
  const std::uint64_t below_an_hour = minutes * 60'000 + seconds * 1000 + *value_of(fraction);
  if (*hours > (std::numeric_limits<std::uint64_t>::max() - below_an_hour) / 3'600'000) return std::nullopt;
  return *hours * 3'600'000 + below_an_hour;
}

// "start --> end", white space around the arrow optional; what follows the end (the cue settings)
// is not needed.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cue_timings(std::string_view line) {
  Cursor cursor{line};
  cursor.skip_white_space();
  const auto start = timestamp(cursor);
  if (!start) return std::nullopt;
  cursor.skip_white_space();
  for (const char c : kArrow)
    if (!cursor.take(c)) return std::nullopt;
  cursor.skip_white_space();
  const auto end = timestamp(cursor);
  if (!end) return std::nullopt;
  return std::pair{*start, *end};
}

// A block's first line naming a comment, style or region block: the keyword, then white space or nothing.
bool names_other_block(std::string_view line) {
  for (const std::string_view keyword : {"NOTE", "STYLE", "REGION"}) {
    if (line.starts_with(keyword) && (line.size() == keyword.size() || is_white_space(line[keyword.size()]))) return true;
  }
  return false;
}

struct Block {
  std::optional<VttCue> cue;
  bool dropped = false;  // neither a cue nor a comment, style or region block
};

// Reads the block starting at lines[next] and moves `next` past it. In the header a line holding the
// arrow ends the block before that line.
Block read_block(const std::vector<std::string_view>& lines, std::size_t& next, bool in_header) {
  const auto first = next;
  std::size_t line_count = 0;
  std::size_t resume = next;  // where the next block starts when a line holding the arrow ends this one
  bool seen_arrow = false;
  std::optional<VttCue> cue;
  std::string buffer;
  while (next < lines.size()) {
    const auto line = lines[next++];
    ++line_count;
    if (line.contains(kArrow)) {
      if (in_header || !(line_count == 1 || (line_count == 2 && !seen_arrow))) {
        next = resume;
        break;
      }
      seen_arrow = true;
      resume = next;
      cue.reset();
      if (const auto timings = cue_timings(line)) {
        cue = VttCue{};
        if (!buffer.empty()) cue->identifier = std::move(buffer);
        buffer.clear();
        cue->start_ms = timings->first;
        cue->end_ms = timings->second;
      }
      continue;
    }
    if (line.empty()) break;
    if (!buffer.empty()) buffer += '\n';
    buffer += line;
    resume = next;
  }
  Block block;
  if (cue) {
    cue->text = std::move(buffer);
    block.cue = std::move(cue);
  } else {
    block.dropped = seen_arrow || !names_other_block(lines[first]);
  }
  return block;
}

void skip_empty_lines(const std::vector<std::string_view>& lines, std::size_t& next) {
  while (next < lines.size() && lines[next].empty()) ++next;
}

}  // namespace

bool has_webvtt_signature(std::string_view text) {
  if (!text.starts_with("WEBVTT")) return false;
  if (text.size() == 6) return true;
  const char after = text[6];
  return after == ' ' || after == '\t' || after == '\n' || after == '\r';
}

ParsedSubtitle parse_webvtt(std::string_view text) {
  ParsedSubtitle parsed;
  if (!has_webvtt_signature(text)) return parsed;
  const auto lines = split_lines(text);
  std::size_t next = 1;  // past the signature line
  if (next < lines.size() && !lines[next].empty()) read_block(lines, next, true);
  skip_empty_lines(lines, next);
  while (next < lines.size()) {
    auto block = read_block(lines, next, false);
    if (block.cue) parsed.cues.push_back(std::move(*block.cue));
    else if (block.dropped) ++parsed.skipped;
    skip_empty_lines(lines, next);
  }
  return parsed;
}

}  // namespace transcription_plugin::readers
