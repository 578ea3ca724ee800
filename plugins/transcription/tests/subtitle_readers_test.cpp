// The readers' block rules: which blocks become cues, which are dropped and counted, and that a
// dropped block leaves its neighbours alone. Each cue is summed up as "start-end #identifier text".
#include "transcription-plugin/subtitles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace transcription_plugin {
namespace {

std::string read(SubtitleFormat format, std::string_view text) {
  const auto parsed = parse_subtitle_text(format, text);
  std::string out;
  for (const auto& cue : parsed.cues) {
    out += std::to_string(cue.start_ms) + "-" + std::to_string(cue.end_ms);
    if (cue.identifier) out += " #" + *cue.identifier;
    out += " " + cue.text + " | ";
  }
  return out + "skipped " + std::to_string(parsed.skipped);
}

using Cases = std::vector<std::pair<std::string, std::string>>;

void expect_reads(SubtitleFormat format, const Cases& cases) {
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(format, text), expected) << text;
}

// The same file with "\r\n" and with "\r" line ends.
std::string with_line_ends(std::string_view text, std::string_view line_end) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += line_end;
    else out += c;
  }
  return out;
}

constexpr std::string_view kBefore = "00:01.000 --> 00:02.000\nbefore\n\n";
constexpr std::string_view kAfter = "\n\n00:05.000 --> 00:06.000\nafter\n";
constexpr std::string_view kNeighbours = "1000-2000 before | 5000-6000 after | ";

// A WebVTT file whose middle block is `block`, between two good cues.
std::string between(std::string_view block) { return "WEBVTT\n\n" + std::string(kBefore) + std::string(block) + std::string(kAfter); }

TEST(WebVttReaderTest, AMalformedTimingLineDropsItsBlockAlone) {
  Cases cases;
  for (const std::string_view bad : {"-->", "foo-->", "-->-->", "00:03.000 -> 00:04.000 -->", "00:03.000 00:04.000 -->"}) {
    cases.emplace_back(between(std::string(bad) + "\nlost"), std::string(kNeighbours) + "skipped 1");
    cases.emplace_back(between("id\n" + std::string(bad) + "\nlost"), std::string(kNeighbours) + "skipped 1");
  }
  // Text without any timing line is no block of the format either; comments, styles and regions are.
  cases.emplace_back(between("just words\nno times"), std::string(kNeighbours) + "skipped 1");
  cases.emplace_back(between("NOTE a comment\nover two lines"), std::string(kNeighbours) + "skipped 0");
  cases.emplace_back(between("NOTE\ncomment"), std::string(kNeighbours) + "skipped 0");
  cases.emplace_back("WEBVTT\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r1\n\n" + std::string(kBefore),
                     "1000-2000 before | skipped 0");
  expect_reads(SubtitleFormat::vtt, cases);
}

// A line holding "-->" ends the block before it even without an empty line: past a block's first
// two lines it starts the next block, so one bad line at a head costs no cue after it.
TEST(WebVttReaderTest, ALineHoldingTheArrowStartsTheNextBlock) {
  expect_reads(SubtitleFormat::vtt, {
      {"WEBVTT\n\n00:01.000 --> 00:02.000\nbefore\n-->\nlost\n00:05.000 --> 00:06.000\nafter\n",
       std::string(kNeighbours) + "skipped 1"},
      {"WEBVTT\n\nfoo-->\n00:01.000 --> 00:02.000\na\n00:02.000 --> 00:03.000\nb\n00:03.000 --> 00:04.000\nc\n",
       "1000-2000 a | 2000-3000 b | 3000-4000 c | skipped 1"},
      // A timing line right after another: the first cue is empty. A line before a timing line
      // inside a block is the text of the cue before, not an identifier.
      {"WEBVTT\n\n00:01.000 --> 00:02.000\n00:05.000 --> 00:06.000\nafter",
       "1000-2000  | 5000-6000 after | skipped 0"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\nbefore\nnext\n00:05.000 --> 00:06.000\nafter",
       "1000-2000 before\nnext | 5000-6000 after | skipped 0"},
      // The header ends before a timing line too.
      {"WEBVTT\n00:01.000 --> 00:02.000\nfirst", "1000-2000 first | skipped 0"},
      {"WEBVTT title\nKind: captions\n00:01.000 --> 00:02.000\nfirst", "1000-2000 first | skipped 0"},
  });
}

TEST(WebVttReaderTest, TimestampsFollowTheFormatsGrammar) {
  Cases cases;
  for (const std::string_view bad : {"00:000:00.000", "00:00:000.000", "00:0:00.000", "0:00.000", "00:00.0", "00:00.00",
                                     "00:00.0000", "00:60.000", "00:00:60.000", "00:60:00.000", "60:00.000", "00:00,000",
                                     "-00:01.000", ":00:00.000", "5124095576030:25:51.616"}) {
    cases.emplace_back(between(std::string(bad) + " --> 00:04.000\nlost"), std::string(kNeighbours) + "skipped 1");
    cases.emplace_back(between("00:03.000 --> " + std::string(bad) + "\nlost"), std::string(kNeighbours) + "skipped 1");
  }
  cases.emplace_back(between("00:03.000x --> 00:04.000\nlost"), std::string(kNeighbours) + "skipped 1");
  expect_reads(SubtitleFormat::vtt, cases);
  // Hours take any number of digits; what follows the end time is the cue's settings.
  expect_reads(SubtitleFormat::vtt, {
      {"WEBVTT\n\n1:02:03.004 --> 100:00:00.000\na", "3723004-360000000 a | skipped 0"},
      {"WEBVTT\n\n00:00.000 --> 5124095576030:25:51.615\na", "0-18446744073709551615 a | skipped 0"},
      {"WEBVTT\n\n00:01:02.003-->00:59.999 line:0 align:start\na", "62003-59999 a | skipped 0"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000x\na", "1000-2000 a | skipped 0"},
  });
}

// White space is space, tab and form feed within a line; only an empty line ends a block.
TEST(WebVttReaderTest, WhiteSpaceAsTheFormatDefinesIt) {
  expect_reads(SubtitleFormat::vtt, {
      {between("\f00:03.000\f-->\f00:04.000\f\nform feeds"),
       "1000-2000 before | 3000-4000 form feeds | 5000-6000 after | skipped 0"},
      {between(" \t00:03.000 \t-->\t 00:04.000\t\ntabs"),
       "1000-2000 before | 3000-4000 tabs | 5000-6000 after | skipped 0"},
      {between("\v00:03.000 --> 00:04.000\nvertical tab"), std::string(kNeighbours) + "skipped 1"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\nbefore\n \f\nstill before", "1000-2000 before\n \f\nstill before | skipped 0"},
  });
}

TEST(WebVttReaderTest, TheSignatureComesFirst) {
  const std::string cue = "\n\n00:01.000 --> 00:02.000\nhi";
  expect_reads(SubtitleFormat::vtt, {
      {"WEBVTT", "skipped 0"},
      {"WEBVTT" + cue, "1000-2000 hi | skipped 0"},
      {"WEBVTT - a title" + cue, "1000-2000 hi | skipped 0"},
      {"WEBVTT\t" + cue, "1000-2000 hi | skipped 0"},
      {"WEBVTTX" + cue, "skipped 0"},
      {"webvtt" + cue, "skipped 0"},
      {" WEBVTT" + cue, "skipped 0"},
      {"\nWEBVTT" + cue, "skipped 0"},
  });
  // Decoding takes one byte order mark off; a second one stands before the signature.
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(read(SubtitleFormat::vtt, subtitle_text_as_utf8(bom + "WEBVTT" + cue)), "1000-2000 hi | skipped 0");
  EXPECT_EQ(read(SubtitleFormat::vtt, subtitle_text_as_utf8(bom + bom + "WEBVTT" + cue)), "skipped 0");
  // Without the signature a file of unknown name is not taken for WebVTT.
  EXPECT_EQ(sniff_subtitle_format("WEBVTT\n"), SubtitleFormat::vtt);
  EXPECT_FALSE(sniff_subtitle_format("WEBVTTX\n00:01.000 --> 00:02.000\n"));
}

// Identifier and cue text stay as written, markup and voice spans included, for the transcript to read.
TEST(WebVttReaderTest, IdentifiersAndCueTextAreKept) {
  expect_reads(SubtitleFormat::vtt, {
      {"WEBVTT\n\nintro 1\n00:01.000 --> 00:02.000 align:start\n<v Ana>Hello</v> &amp; <i>welcome</i>\nline two\n",
       "1000-2000 #intro 1 <v Ana>Hello</v> &amp; <i>welcome</i>\nline two | skipped 0"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\n\n00:03.000 --> 00:04.000\nafter an empty cue",
       "1000-2000  | 3000-4000 after an empty cue | skipped 0"},
  });
}

// Line ends of every kind, a byte order mark and NUL characters read alike in every reader.
TEST(SubtitleReadersTest, LineEndsMarksAndNuls) {
  const std::vector<std::tuple<SubtitleFormat, std::string, std::string>> files = {
      {SubtitleFormat::vtt, between("id\n-->-->\nlost"), std::string(kNeighbours) + "skipped 1"},
      {SubtitleFormat::srt, "1\n00:00:01,000 --> 00:00:02,000\nbefore\n2\n00:00:03 --> 00:00:04\nlost\n\n3\n00:00:05,000 --> 00:00:06,000\nafter\n",
       "1000-2000 #1 before | 5000-6000 #3 after | skipped 1"},
      {SubtitleFormat::ass, "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,before\nDialogue: x,0:00:04.00,lost\n"
                            "Dialogue: 0:00:05.00,0:00:06.00,after\n",
       "1000-2000 before | 5000-6000 after | skipped 1"},
      {SubtitleFormat::microdvd, "{25}{50}before\n{x}{100}lost\n{125}{150}after\n", "1000-2000 before | 5000-6000 after | skipped 1"},
  };
  for (const auto& [format, text, expected] : files) {
    for (const std::string_view line_end : {"\n", "\r\n", "\r"}) {
      const auto file = with_line_ends(text, line_end);
      EXPECT_EQ(read(format, file), expected) << file;
      EXPECT_EQ(read(format, subtitle_text_as_utf8("\xEF\xBB\xBF" + file)), expected) << "with a byte order mark: " << file;
    }
  }
  // A NUL in text reads as U+FFFD; one in a timing line fails it.
  const std::string nul(1, '\0');
  expect_reads(SubtitleFormat::vtt, {
      {between("00:03.000 --> 00:04.000\na" + nul + "b"), "1000-2000 before | 3000-4000 a\xEF\xBF\xBD" "b | 5000-6000 after | skipped 0"},
      {between("00:03.0" + nul + "00 --> 00:04.000\nlost"), std::string(kNeighbours) + "skipped 1"},
  });
  expect_reads(SubtitleFormat::srt, {{"1\n00:00:01,000 --> 00:00:02,000\na" + nul + "b\n", "1000-2000 #1 a\xEF\xBF\xBD" "b | skipped 0"}});
}

// SubRip stays forgiving (one-digit fields, either separator, no blank line needed between cues) and
// drops only what does not read: a bad timing line with its text, a block without one, stray lines.
TEST(SubRipReaderTest, AMalformedBlockDropsOnlyItself) {
  const std::string before = "1\n00:00:01,000 --> 00:00:02,000\nbefore\n";
  const std::string after = "\n3\n00:00:05,000 --> 00:00:06,000\nafter\n";
  const std::string neighbours = "1000-2000 #1 before | 5000-6000 #3 after | ";
  expect_reads(SubtitleFormat::srt, {
      {before + "2\n00:00:03,000 --> 00:00:04,000\nmiddle" + after,
       "1000-2000 #1 before | 3000-4000 #2 middle | 5000-6000 #3 after | skipped 0"},
      {before + "\n2\n0:0:3.5 --> 0:0:4.25\nforgiving\n" + after,
       "1000-2000 #1 before | 3500-4250 #2 forgiving | 5000-6000 #3 after | skipped 0"},
      {before + "\n2\n-->\nlost\n" + after, neighbours + "skipped 1"},
      {before + "2\nfoo-->\nlost" + after, neighbours + "skipped 1"},
      {before + "2\n00:00:03,000 -->\nlost" + after, neighbours + "skipped 1"},
      {before + "\njust words\n" + after, neighbours + "skipped 1"},
      {before + "\nstray\n3\n00:00:05,000 --> 00:00:06,000\nafter\n", neighbours + "skipped 1"},
      // A line before a timing line inside a block is the next cue's number only when it is a number.
      {before + "42\n2\n00:00:03,000 --> 00:00:04,000\nmiddle",
       "1000-2000 #1 before\n42 | 3000-4000 #2 middle | skipped 0"},
      {before + "the end\n00:00:03,000 --> 00:00:04,000\nmiddle",
       "1000-2000 #1 before\nthe end | 3000-4000 middle | skipped 0"},
  });
}

}  // namespace
}  // namespace transcription_plugin
