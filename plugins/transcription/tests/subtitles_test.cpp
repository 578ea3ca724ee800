// Subtitle files of each format, and the WebVTT export.
#include "transcription-plugin/subtitles.hpp"

#include <json/write.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace transcription_plugin {
namespace {

constexpr std::string_view kSrt = "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello <b>there</b>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\ntwo\r\nlines\r\n";
constexpr std::string_view kVtt = "WEBVTT\n\nNOTE ignore me\n\n00:01.000 --> 00:02.000 align:start\nno id\n\nAlice\n01:00:00.000 --> 01:00:01.250\nhi\n";
constexpr std::string_view kAss =
    "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
    "Effect, Text\nDialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,,{\\i1}Hi{\\i0}, you\\Nthere\n";
constexpr std::string_view kSub = "{1}{1}10\n{10}{20}first|line\n{30}{45}second\n";

std::string tokens_of(const test_support::TempDir& dir, const std::string& name, std::string_view content) {
  const std::vector<std::filesystem::path> roots = {dir.path()};
  auto parsed = parse_subtitle(dir.write_file(name, content), roots);
  return parsed ? json::to_text(*parsed) : parsed.error();
}

std::string tokens_of(SubtitleFormat format, std::string_view content) {
  return json::to_text(subtitle_from_parsed(parse_subtitle_text(format, content)));
}

TEST(SubtitlesTest, EachFormatBecomesTokens) {
  test_support::TempDir dir;
  const std::vector<std::tuple<std::string, std::string_view, std::string>> cases = {
      {"talk.srt", kSrt,
       R"({"tokens":[{"text":"Hello <b>there</b>","start_time":1000,"end_time":2500,"speaker":"1"},)"
       R"({"text":"two\nlines","start_time":3000,"end_time":4000,"speaker":"2"}],"skipped":0})"},
      {"notes.txt", kSrt,
       R"({"tokens":[{"text":"Hello <b>there</b>","start_time":1000,"end_time":2500,"speaker":"1"},)"
       R"({"text":"two\nlines","start_time":3000,"end_time":4000,"speaker":"2"}],"skipped":0})"},
      {"talk.vtt", kVtt,
       R"({"tokens":[{"text":"no id","start_time":1000,"end_time":2000,"speaker":null},)"
       R"({"text":"hi","start_time":3600000,"end_time":3601250,"speaker":"Alice"}],"skipped":0})"},
      {"talk.ass", kAss, R"({"tokens":[{"text":"Hi, you\nthere","start_time":1500,"end_time":2000,"speaker":null}],"skipped":0})"},
      {"talk.sub", kSub,
       R"({"tokens":[{"text":"first\nline","start_time":1000,"end_time":2000,"speaker":null},)"
       R"({"text":"second","start_time":3000,"end_time":4500,"speaker":null}],"skipped":0})"},
      {"plain.txt", "just some words\nnothing timed\n", "could not detect subtitle format automatically"},
  };
  for (const auto& [name, content, expected] : cases) EXPECT_EQ(tokens_of(dir, name, content), expected) << name;
}

std::string utf16(std::string_view ascii, bool little_endian) {
  std::string out;
  for (const char c : ascii) {
    if (little_endian) out += {c, '\0'};
    else out += {'\0', c};
  }
  return out;
}

TEST(SubtitlesTest, TheEncodingComesFromTheContent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xEF\xBB\xBFWEBVTT\n", "WEBVTT\n"},
      {"\xFF\xFE" + utf16("1\n", true), "1\n"},
      {"\xFE\xFF" + utf16("1\n", false), "1\n"},
      {utf16("WEBVTT\n", true), "WEBVTT\n"},
      {utf16("WEBVTT\n", false), "WEBVTT\n"},
      // A surrogate pair, a lone surrogate, a cut last unit.
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE\x00\xD8\x41\x00\x42", 11), "\xF0\x9F\x98\x80\xEF\xBF\xBD" "A\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                                              // UTF-8 stays
      {"caf\xE9 \x93q\x94 \x81", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xC2\x81"},  // Windows-1252
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(subtitle_text_as_utf8(bytes), text) << bytes;

  // A SubRip file saved as UTF-16 with its mark, and a Windows-1252 one, read as their text.
  test_support::TempDir dir;
  EXPECT_EQ(tokens_of(dir, "win.srt", "\xFF\xFE" + utf16("1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n", true)),
            R"({"tokens":[{"text":"Hi","start_time":1000,"end_time":2000,"speaker":"1"}],"skipped":0})");
  EXPECT_EQ(tokens_of(dir, "old.txt", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nna\xEFve\n"),
            R"({"tokens":[{"text":"naïve","start_time":1000,"end_time":2000,"speaker":"1"}],"skipped":0})");
}

// A WebVTT file is UTF-8 by its format's rule: a stray byte reads as U+FFFD and the rest of the text
// stays as written, whether the name or the content tells the format; the other formats keep guessing.
TEST(SubtitlesTest, AWebVttFileIsReadAsUtf8) {
  const std::string vtt_cue = "\n\n00:01.000 --> 00:02.000\ncaf\xC3\xA9 \xFF \xE2\x80!";
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\ncaf\xC3\xA9 \xFF\n";
  const auto one_token = [](std::string_view text, std::string_view speaker) {
    return R"({"tokens":[{"text":")" + std::string(text) + R"(","start_time":1000,"end_time":2000,"speaker":)" +
           std::string(speaker) + R"(}],"skipped":0})";
  };
  const std::string read_as_utf8 = one_token("caf\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD!", "null");
  test_support::TempDir dir;
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"talk.vtt", "WEBVTT" + vtt_cue, read_as_utf8},
      {"talk.txt", "WEBVTT" + vtt_cue, read_as_utf8},
      {"marked.vtt", "\xEF\xBB\xBFWEBVTT" + vtt_cue, read_as_utf8},
      // A UTF-16 byte order mark cannot open UTF-8 text, so it still tells the encoding.
      {"wide.vtt", "\xFF\xFE" + utf16("WEBVTT\n\n00:01.000 --> 00:02.000\nhi", true), one_token("hi", "null")},
      {"talk.srt", srt, one_token("caf\xC3\x83\xC2\xA9 \xC3\xBF", R"("1")")},
  };
  for (const auto& [name, content, expected] : cases) EXPECT_EQ(tokens_of(dir, name, content), expected) << name;
}

// Only regular files below an allowed root, reached without a link, are read; a refusal outside the
// roots is decided before the file system is touched, so it tells nothing of what exists there.
TEST(SubtitlesTest, ReadsOnlyRegularFilesBelowTheAllowedRoots) {
  test_support::TempDir home;
  test_support::TempDir data;
  test_support::TempDir elsewhere;
  const std::vector<std::filesystem::path> roots = {home.path(), data.path()};
  const auto secret = elsewhere.write_file("shadow.srt", "1\n00:00:01,000 --> 00:00:02,000\nsecret\n");
  home.write_file("talks/ok.srt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n");
  data.write_file("imports/ok.srt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n");
  ASSERT_EQ(::mkfifo((home.path() / "pipe.srt").c_str(), 0600), 0);
  std::filesystem::create_symlink(secret, home.path() / "link.srt");
  std::filesystem::create_symlink(elsewhere.path(), home.path() / "linked-folder");
  std::filesystem::create_directories(home.path() / "talks" / "folder.srt");

  const std::string io = "file i/o error occurred while trying to read or write from a file: ";
  const std::string outside = io + "not inside the home or data folder";
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {home.path() / "talks" / "ok.srt", "hello"},
      {data.path() / "imports" / "ok.srt", "hello"},
      {home.path() / "talks" / ".." / "talks" / "ok.srt", "hello"},
      {home.path() / "absent.srt", io + "No such file or directory"},
      {home.path() / "pipe.srt", io + "not a regular file"},
      {home.path() / "talks" / "folder.srt", io + "not a regular file"},
      {home.path() / "link.srt", io + "Too many levels of symbolic links"},
      {home.path() / "linked-folder" / "shadow.srt", io + "Too many levels of symbolic links"},
      {secret, outside},
      {elsewhere.path() / "absent.srt", outside},
      {home.path() / ".." / elsewhere.path().filename() / "shadow.srt", outside},
      {home.path(), outside},
      {"talks/ok.srt", outside},
  };
  for (const auto& [path, expected] : cases) {
    auto parsed = parse_subtitle(path, roots);
    EXPECT_EQ(parsed ? parsed->tokens.at(0).text : parsed.error(), expected) << path;
  }
  // A root written with a trailing separator ($HOME="/home/me/") is the same root.
  const std::vector<std::filesystem::path> slashed = {home.path().string() + "/"};
  EXPECT_TRUE(parse_subtitle(home.path() / "talks" / "ok.srt", slashed));
}

// "{" without "}" in SubStation text is read once: 1.6 million of them finish and stay as text.
TEST(SubtitlesTest, UnclosedOverrideBracesStayTextAndAreReadOnce) {
  const std::string braces(1'600'000, '{');
  const std::string ass = "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,a{\\b1}b" + braces + "\\Nc\n";
  auto cues = parse_subtitle_text(SubtitleFormat::ass, ass).cues;
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "ab" + braces + "\nc");
}

// The rate a MicroDVD file states is taken when it is a finite positive number; a time it cannot
// express in 64 bits drops (and counts) that cue instead of overflowing.
TEST(SubtitlesTest, MicroDvdRatesAndTimesOutOfRange) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{1}{1}0.0000001\n{1}{2}a\n{18446744073709551615}{18446744073709551615}b\n",
       R"({"tokens":[{"text":"a","start_time":10000000000,"end_time":20000000000,"speaker":null}],"skipped":1})"},
      {"{1}{1}50\n{50}{100}a\n", R"({"tokens":[{"text":"a","start_time":1000,"end_time":2000,"speaker":null}],"skipped":0})"},
      {"{1}{1}inf\n{25}{50}a\n", R"({"tokens":[{"text":"inf","start_time":40,"end_time":40,"speaker":null},)"
                                  R"({"text":"a","start_time":1000,"end_time":2000,"speaker":null}],"skipped":0})"},
      {"{1}{1}nan\n{0}{0}1e-320\n{25}{50}a\n",
       R"({"tokens":[{"text":"nan","start_time":40,"end_time":40,"speaker":null},)"
       R"({"text":"1e-320","start_time":0,"end_time":0,"speaker":null},)"
       R"({"text":"a","start_time":1000,"end_time":2000,"speaker":null}],"skipped":0})"},
      {"{1}{1}-5\n{25}{50}a\n", R"({"tokens":[{"text":"-5","start_time":40,"end_time":40,"speaker":null},)"
                                 R"({"text":"a","start_time":1000,"end_time":2000,"speaker":null}],"skipped":0})"},
      {"{18446744073709551615}{18446744073709551615}max\n",
       R"({"tokens":[],"skipped":1})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tokens_of(SubtitleFormat::microdvd, text), expected) << text;
}

TEST(VttExportTest, FileTextAndTimes) {
  EXPECT_EQ(vtt_file_text({}), "WEBVTT\n");
  const std::vector<transcript::VttWord> words = {{"hello", 0, 500, std::nullopt}, {"bye", 360000000, 3723004, "Alice"}};
  EXPECT_EQ(vtt_file_text(words),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nhello\n\nAlice\n100:00:00.000 --> 01:02:03.004\nbye\n");
  // Nothing a word holds can start another cue.
  const std::vector<transcript::VttWord> injected = {
      {"a\n\n00:00:09.000 --> 00:00:10.000\nfake", 0, 1, "Eve\r\n--->x"}};
  EXPECT_EQ(vtt_file_text(injected), "WEBVTT\n\nEve  ->x\n00:00:00.000 --> 00:00:00.001\na  00:00:09.000 -> 00:00:10.000 fake\n");
}

TEST(VttExportTest, WritesIntoTheSessionsOwnFolder) {
  test_support::TempDir vault;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  vault.write_file("sessions/work/" + id + "/audio.mp3", "x");
  const std::vector<transcript::VttWord> words = {{"hello", 0, 500, std::nullopt}};
  auto written = export_vtt(vault.path() / "sessions", id, words);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, vault.path() / "sessions" / "work" / id / "transcript.vtt");
  EXPECT_EQ(vault.read_file("sessions/work/" + id + "/transcript.vtt"), vtt_file_text(words));
  EXPECT_FALSE(std::filesystem::exists(vault.path() / "sessions" / id));

  auto fresh = export_vtt(vault.path() / "sessions", "11111111-2222-3333-4444-555555555555", {});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(vault.read_file("sessions/11111111-2222-3333-4444-555555555555/transcript.vtt"), "WEBVTT\n");

  const std::vector<transcript::VttWord> too_late = {{"x", 0, 9223372036854775808ull, std::nullopt}};
  auto refused = export_vtt(vault.path() / "sessions", "22222222-2222-3333-4444-555555555555", too_late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "end_ms 9223372036854775808 exceeds i64::MAX");
  EXPECT_FALSE(std::filesystem::exists(vault.path() / "sessions" / "22222222-2222-3333-4444-555555555555"));
}

}  // namespace
}  // namespace transcription_plugin
