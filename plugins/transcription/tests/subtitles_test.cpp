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
  auto parsed = parse_subtitle(dir.write_file(name, content));
  return parsed ? json::to_text(*parsed) : parsed.error();
}

TEST(SubtitlesTest, EachFormatBecomesTokens) {
  test_support::TempDir dir;
  const std::vector<std::tuple<std::string, std::string_view, std::string>> cases = {
      {"talk.srt", kSrt,
       R"({"tokens":[{"text":"Hello <b>there</b>","start_time":1000,"end_time":2500,"speaker":"1"},)"
       R"({"text":"two\nlines","start_time":3000,"end_time":4000,"speaker":"2"}]})"},
      {"notes.txt", kSrt,
       R"({"tokens":[{"text":"Hello <b>there</b>","start_time":1000,"end_time":2500,"speaker":"1"},)"
       R"({"text":"two\nlines","start_time":3000,"end_time":4000,"speaker":"2"}]})"},
      {"talk.vtt", kVtt,
       R"({"tokens":[{"text":"no id","start_time":1000,"end_time":2000,"speaker":null},)"
       R"({"text":"hi","start_time":3600000,"end_time":3601250,"speaker":"Alice"}]})"},
      {"talk.ass", kAss, R"({"tokens":[{"text":"Hi, you\nthere","start_time":1500,"end_time":2000,"speaker":null}]})"},
      {"talk.sub", kSub,
       R"({"tokens":[{"text":"first\nline","start_time":1000,"end_time":2000,"speaker":null},)"
       R"({"text":"second","start_time":3000,"end_time":4500,"speaker":null}]})"},
      {"plain.txt", "just some words\nnothing timed\n", "could not detect subtitle format automatically"},
  };
  for (const auto& [name, content, expected] : cases) EXPECT_EQ(tokens_of(dir, name, content), expected) << name;
}

TEST(SubtitlesTest, ReadsOnlyRegularFiles) {
  test_support::TempDir dir;
  auto missing = parse_subtitle(dir.path() / "absent.srt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "file i/o error occurred while trying to read or write from a file: No such file or directory");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.srt").c_str(), 0600), 0);
  auto fifo = parse_subtitle(dir.path() / "pipe.srt");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "file i/o error occurred while trying to read or write from a file: not a regular file");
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
