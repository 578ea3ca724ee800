// Gladia's live messages as results, over the process-wide session channel registry, and the REST base.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "log_capture.hpp"
#include "tessarin-client/adapter/gladia.hpp"
#include "tessarin-client/language_support.hpp"

namespace {

namespace gl = tessarin_client::gladia;
namespace ti = tessarin_interface;

class GladiaParse : public CaptureLog {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : capture_->events()) {
      if (e.target.starts_with("tessarin_client::adapter::gladia")) out.push_back(e.name);
    }
    return out;
  }
};

std::string transcript(std::string session, std::string utterance, bool is_final = false) {
  return R"({"type":"transcript","session_id":")" + session + R"(","data":{"id":"u1","is_final":)" +
         (is_final ? "true" : "false") + R"(,"utterance":)" + utterance + "}}";
}

ti::TranscriptResponse only_transcript(const std::vector<ti::StreamResponse>& results) {
  EXPECT_EQ(results.size(), 1u);
  return std::get<ti::TranscriptResponse>(results.at(0));
}

TEST_F(GladiaParse, TranscriptsTakeTheirChannelCountFromTheRegistry) {
  gl::gladia_register_session_channels("parse-two", 2);
  const auto partial = only_transcript(
      gl::gladia_parse_response(transcript("parse-two", R"({"text":"hel","start":1.5,"end":2.0})")));
  EXPECT_DOUBLE_EQ(partial.start, 1.5);
  EXPECT_DOUBLE_EQ(partial.duration, 0.5);
  EXPECT_FALSE(partial.is_final || partial.speech_final || partial.from_finalize);
  EXPECT_EQ(partial.channel_index, (std::vector<std::int32_t>{0, 2}));
  const auto& alt = partial.channel.alternatives.at(0);
  EXPECT_EQ(alt, (ti::StreamAlternatives{"hel", {}, 1.0, {}}));
  EXPECT_EQ(partial.metadata.request_id.size(), 36u);

  // Unregistered: channel + 1; words carry the utterance's language; times pass as they are.
  const auto words = only_transcript(gl::gladia_parse_response(transcript(
      "parse-none",
      R"({"text":" hi you","start":3,"end":2.5,"language":"fr","channel":1,"words":[{"word":"hi","start":3,"end":3.2,"confidence":0.4},{"word":"you","start":3.2,"end":3.5,"confidence":0.9}]})",
      true)));
  EXPECT_TRUE(words.is_final && words.speech_final);
  EXPECT_FALSE(words.from_finalize);
  EXPECT_DOUBLE_EQ(words.duration, -0.5);  // not clamped
  EXPECT_EQ(words.channel_index, (std::vector<std::int32_t>{1, 2}));
  const auto& walt = words.channel.alternatives.at(0);
  EXPECT_EQ(walt.transcript, " hi you");
  EXPECT_EQ(walt.languages, std::vector<std::string>{"fr"});
  EXPECT_EQ(walt.words, (std::vector<ti::StreamWord>{{"hi", 3, 3.2, 0.4, std::nullopt, "hi", "fr"},
                                                      {"you", 3.2, 3.5, 0.9, std::nullopt, "you", "fr"}}));

  EXPECT_TRUE(gl::gladia_parse_response(transcript("parse-two", R"({"text":"","words":[]})")).empty());
  const auto empty_text = only_transcript(gl::gladia_parse_response(
      transcript("parse-two", R"({"text":"","words":[{"word":"a","start":0,"end":1,"confidence":1}]})")));
  EXPECT_EQ(empty_text.channel.alternatives.at(0).transcript, "");
  EXPECT_EQ(only_transcript(gl::gladia_parse_response(transcript("parse-none", R"({"text":"x","channel":5})")))
                .channel_index,
            (std::vector<std::int32_t>{5, 6}));
  EXPECT_TRUE(names().empty());
  (void)gl::gladia_take_session_channels("parse-two");
}

TEST_F(GladiaParse, EndOfSessionTakesTheEntryOnce) {
  gl::gladia_register_session_channels("end-s1", 2);
  const auto end = R"({"type":"end_session","id":"end-s1"})";
  auto first = gl::gladia_parse_response(end);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<ti::TerminalResponse>(first[0]), (ti::TerminalResponse{"end-s1", "", 0.0, 2}));
  EXPECT_EQ(names(), std::vector<std::string>{"gladia_session_ended"});
  // Later transcripts of the session fall back; a second end reports one channel and warns.
  EXPECT_EQ(only_transcript(gl::gladia_parse_response(transcript("end-s1", R"({"text":"x"})"))).channel_index,
            (std::vector<std::int32_t>{0, 1}));
  auto second = gl::gladia_parse_response(end);
  EXPECT_EQ(std::get<ti::TerminalResponse>(second.at(0)).channels, 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"gladia_session_ended", "gladia_session_channels_not_found",
                                               "gladia_session_ended"}));
  for (const auto& e : capture_->events()) {
    if (e.name == "gladia_session_channels_not_found") { EXPECT_EQ(e.level, base::log::Level::warn); }
  }
}

TEST_F(GladiaParse, ErrorsRemoveTheSessionTheyName) {
  struct Case {
    std::string frame;
    std::optional<std::string> removes;
    ti::ErrorResponse error;
  };
  const Case cases[] = {
      {R"({"type":"error","message":" M ","code":401,"session_id":"err-1"})", "err-1", {401, " M ", "gladia"}},
      {R"({"type":"error","message":"M","id":"err-2"})", "err-2", {std::nullopt, "M", "gladia"}},
      {R"({"type":"error","message":"M"})", std::nullopt, {std::nullopt, "M", "gladia"}},
  };
  for (const auto& c : cases) {
    if (c.removes) gl::gladia_register_session_channels(*c.removes, 2);
    auto results = gl::gladia_parse_response(c.frame);
    ASSERT_EQ(results.size(), 1u) << c.frame;
    EXPECT_EQ(std::get<ti::ErrorResponse>(results[0]), c.error);
    if (c.removes) { EXPECT_EQ(gl::gladia_take_session_channels(*c.removes), std::nullopt) << c.frame; }
  }
  // Reported as provider errors; none of the message text is logged.
  for (const auto& e : capture_->events()) {
    for (const auto& f : e.fields) EXPECT_EQ(base::log::format_value(f.value).find('M'), std::string::npos);
  }
}

TEST_F(GladiaParse, QuietKindsUnknownAndUnreadableFrames) {
  for (auto quiet : {R"({"type":"speech_start"})", R"({"type":"speech_end","session_id":"s"})",
                     R"({"type":"start_recording"})", R"({"type":"end_recording"})", R"({"id":"s","type":"start_session"})"}) {
    EXPECT_TRUE(gl::gladia_parse_response(quiet).empty()) << quiet;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"gladia_session_started"});
  const std::string unknown = R"({"type":"Transcript","data":{}})";
  EXPECT_TRUE(gl::gladia_parse_response(unknown).empty());
  const std::string unreadable[] = {"ping", R"({"data":{}})", R"({"type":"transcript"})", "[1]"};
  for (const auto& frame : unreadable) EXPECT_TRUE(gl::gladia_parse_response(frame).empty()) << frame;
  std::vector<std::pair<std::string, std::uint64_t>> sized;
  for (const auto& e : capture_->events()) {
    for (const auto& f : e.fields) {
      if (f.name == "corvane.payload.size_bytes") sized.emplace_back(e.name, std::get<std::uint64_t>(f.value));
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> expected{{"gladia_unknown_message", unknown.size()}};
  for (const auto& frame : unreadable) expected.emplace_back("gladia_json_parse_failed", frame.size());
  EXPECT_EQ(sized, expected);
}

TEST(GladiaRegistryFallback, UnknownSessionsCountTheChannelIndexPlusOne) {
  const std::pair<std::int32_t, std::uint8_t> cases[] = {{0, 1}, {1, 2}, {5, 6}, {-1, 1}, {-7, 1}, {255, 0}};
  for (const auto& [index, count] : cases) EXPECT_EQ(gl::gladia_session_channel_count("never-seen", index), count) << index;
}

TEST(GladiaRestBase, KeepsTheBaseOrDefaults) {
  EXPECT_EQ(gl::gladia_api_base_url("")->buffer(), "https://api.gladia.io/v2");
  EXPECT_EQ(gl::gladia_api_base_url("https://eu.example.com:8443/prefix?x=1")->buffer(),
            "https://eu.example.com:8443/prefix?x=1");
  EXPECT_EQ(gl::gladia_api_base_url("not a url").error().code, "invalid_api_base");
}

TEST(GladiaLanguageCodes, JavaneseIsJw) {
  EXPECT_EQ(tessarin_client::gladia_language_code(*ti::parse_language("jv")), "jw");
  EXPECT_EQ(tessarin_client::gladia_language_code(*ti::parse_language("pt-BR")), "pt");
}

}  // namespace
