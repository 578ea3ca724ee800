// Provider responses into transcript changes, provider errors into degraded states.
#include <gtest/gtest.h>

#include <base/log.hpp>

#include "listener/live_updates.hpp"

namespace listener {
namespace {

using namespace std::chrono_literals;
using tessarin_interface::ErrorResponse;
using tessarin_interface::StreamResponse;
using tessarin_interface::TranscriptResponse;

struct RecordingSink final : TranscriptSink {
  std::vector<transcript::TranscriptDelta> words;
  std::vector<transcript::LiveTranscriptSegmentDelta> segments;
  std::vector<std::string> errors;
  void emit_transcript_delta(const std::string& id, transcript::TranscriptDelta d) override {
    EXPECT_EQ(id, "s1");
    words.push_back(std::move(d));
  }
  void emit_segment_delta(const std::string&, transcript::LiveTranscriptSegmentDelta d) override {
    segments.push_back(std::move(d));
  }
  void emit_connection_error(const std::string&, std::string m) override { errors.push_back(std::move(m)); }
};

StreamResponse result(std::string word, std::vector<std::int32_t> channel_index, bool is_final, double start = 1) {
  TranscriptResponse t;
  t.start = start;
  t.duration = 0.5;
  t.is_final = is_final;
  t.channel_index = std::move(channel_index);
  tessarin_interface::StreamAlternatives a;
  a.transcript = word;
  if (!word.empty()) a.words.push_back({word, start, start + 0.5, 0.9, std::nullopt, word, std::nullopt});
  t.channel.alternatives.push_back(std::move(a));
  return t;
}

struct Fixture {
  RecordingSink sink;
  transcript::LiveTranscriptState state;
  StallWatchdog watchdog = StallWatchdog::for_adapter("deepgram", async::TimePoint{});
  ResponseContext context;
  Fixture(std::string adapter, ChannelMode mode)
      : state(new_live_transcript_state(adapter, {})), context{"s1", mode, state, watchdog, sink} {}
};

struct ErrorCase {
  const char* name;
  std::optional<std::int32_t> code;
  std::string log_code;
  std::string message;
  DegradedError degraded;
};

class ProviderErrorResponse : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProviderErrorResponse, IsLoggedReportedAndDegradesTheListener) {
  const auto& c = GetParam();
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  Fixture f("deepgram", ChannelMode::MicAndSpeaker);
  auto degraded = handle_stream_response(f.context, ErrorResponse{c.code, "bad", "dg"}, async::TimePoint{} + 1s);
  base::log::set_subscriber(previous);
  EXPECT_EQ(degraded, c.degraded);
  EXPECT_EQ(f.sink.errors, std::vector<std::string>{c.message});
  EXPECT_TRUE(f.sink.words.empty());
  ASSERT_EQ(capture->events().size(), 1u);
  const auto line = base::log::format_line(capture->events()[0]);
  EXPECT_NE(line.find("error.code=" + c.log_code), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderErrorResponse,
    ::testing::Values(
        ErrorCase{"auth", 401, "401", "[dg] bad (code: 401)", {DegradedError::Kind::AuthenticationFailed, "dg", {}}},
        ErrorCase{"noCode", std::nullopt, "unknown", "[dg] bad (code: none)", DegradedError::stream_error("dg: bad")},
        ErrorCase{"negative", -3, "-3", "[dg] bad (code: -3)", DegradedError::stream_error("dg: bad")}),
    [](const auto& info) { return std::string(info.param.name); });

struct RelabelCase {
  const char* name;
  ChannelMode mode;
  std::vector<std::int32_t> channel_index;
  std::int32_t channel;  // the channel the partial word is filed under
};

class Relabel : public ::testing::TestWithParam<RelabelCase> {};

TEST_P(Relabel, FilesAOneSidedSessionsWordsAsMixedCapture) {
  const auto& c = GetParam();
  Fixture f("deepgram", c.mode);
  EXPECT_FALSE(handle_stream_response(f.context, result("hello", c.channel_index, false), async::TimePoint{}));
  ASSERT_EQ(f.sink.words.size(), 1u);
  ASSERT_EQ(f.sink.words[0].partials.size(), 1u);
  EXPECT_EQ(f.sink.words[0].partials[0].channel, c.channel);
}

INSTANTIATE_TEST_SUITE_P(Cases, Relabel,
                         ::testing::Values(RelabelCase{"micOnlyFirst", ChannelMode::MicOnly, {0, 1}, 2},
                                           RelabelCase{"speakerOnlyKeepsMic", ChannelMode::SpeakerOnly, {0, 1}, 0},
                                           RelabelCase{"speakerOnlySecond", ChannelMode::SpeakerOnly, {1, 2}, 2},
                                           RelabelCase{"bothUnchanged", ChannelMode::MicAndSpeaker, {1, 2}, 1},
                                           RelabelCase{"emptyIndex", ChannelMode::MicOnly, {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveUpdates, NariEmptyFinalClearsThePartialsOfItsSpan) {
  Fixture f("nari", ChannelMode::MicAndSpeaker);
  (void)handle_stream_response(f.context, result("maybe", {1, 2}, false, 3.3), async::TimePoint{});
  ASSERT_EQ(f.sink.words.back().partials.size(), 1u);
  auto empty = result("", {1, 2}, true, 3.2);
  std::get<TranscriptResponse>(empty).duration = 0.8;
  (void)handle_stream_response(f.context, empty, async::TimePoint{});
  ASSERT_EQ(f.sink.words.size(), 2u);
  EXPECT_TRUE(f.sink.words[1].new_words.empty());
  EXPECT_TRUE(f.sink.words[1].partials.empty());
}

TEST(LiveUpdates, OtherResponsesTouchTheWatchdogAndEmitNothing) {
  Fixture f("deepgram", ChannelMode::MicAndSpeaker);
  EXPECT_FALSE(handle_stream_response(f.context, tessarin_interface::SpeechStartedResponse{{0}, 1}, async::TimePoint{}));
  EXPECT_TRUE(f.sink.words.empty());
  EXPECT_TRUE(f.sink.segments.empty());
}

TEST(LiveUpdates, ARestartedListenerContinuesTheTranscriptOnlyForTheSameAdapter) {
  LiveTranscriptSlot slot;
  RecordingSink sink;
  Fixture f("deepgram", ChannelMode::MicAndSpeaker);
  (void)handle_stream_response(f.context, result("kept", {0, 1}, true), async::TimePoint{});
  slot.state = std::move(f.state);
  auto same = prepare_live_transcript(slot, "deepgram", {}, sink, "s1");
  EXPECT_FALSE(slot.state);
  EXPECT_FALSE(same.segments.final_words.empty() && same.tracker.channels.empty());
  slot.state = std::move(same);
  auto other = prepare_live_transcript(slot, "soniox", {}, sink, "s1");
  EXPECT_TRUE(other.segments.final_words.empty());
  EXPECT_TRUE(other.tracker.channels.empty());
  EXPECT_EQ(other.provider_id, "soniox");
}

// One final result of timed tokens on the microphone channel; the hypothesis is the tokens' texts.
StreamResponse final_tokens(const std::vector<std::tuple<std::string, double, double>>& tokens) {
  TranscriptResponse t;
  t.is_final = true;
  t.channel_index = {0, 2};
  tessarin_interface::StreamAlternatives a;
  for (const auto& [text, start, end] : tokens) {
    a.transcript += text;
    a.words.push_back({text, start, end, 0.9, std::nullopt, text, std::nullopt});
  }
  t.start = std::get<1>(tokens.front());
  t.duration = std::get<2>(tokens.back()) - t.start;
  t.channel.alternatives.push_back(std::move(a));
  return t;
}

// Two lower-case final results 220 ms apart, the second without a leading blank. A provider that sends
// whole words ends every result on a word boundary; one that sends pieces may end inside a word.
TEST(LiveUpdates, AHeldWordContinuesIntoTheNextResultOnlyForProvidersThatSendPiecesOfWords) {
  const std::vector<StreamResponse> word_level{final_tokens({{"the", 1.0, 1.3}, {" meeting", 1.3, 1.6}}),
                                               final_tokens({{"brevanto", 1.82, 2.2}, {" starts", 2.2, 2.5}})};
  const std::vector<StreamResponse> piece_level{final_tokens({{"the", 1.0, 1.3}, {" meet", 1.3, 1.5}}),
                                                final_tokens({{"ing", 1.72, 1.9}, {" starts", 1.9, 2.2}})};
  struct Case {
    const char* adapter;
    const std::vector<StreamResponse>* results;
    std::vector<std::string> words;
    const char* text;  // of the live segment
  } const cases[] = {
      {"deepgram", &word_level, {"the", "meeting", "brevanto", "starts"}, "the meeting brevanto starts"},
      {"cartesia", &word_level, {"the", "meeting", "brevanto", "starts"}, "the meeting brevanto starts"},
      {"xai", &word_level, {"the", "meeting", "brevanto", "starts"}, "the meeting brevanto starts"},
      {"soniox", &piece_level, {"the", "meeting", "starts"}, "the meeting starts"},
      {"corvane", &piece_level, {"the", "meeting", "starts"}, "the meeting starts"},
      // What a piece-level provider relies on: a blank or a longer pause still separates.
      {"soniox", &word_level, {"the", "meetingbrevanto", "starts"}, "the meetingbrevanto starts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + ": " + c.text);
    Fixture f(c.adapter, ChannelMode::MicAndSpeaker);
    for (const auto& response : *c.results) (void)handle_stream_response(f.context, response, async::TimePoint{});
    auto flushed = transcript::flush_live_words(f.state.tracker);
    std::vector<std::string> words;
    for (const auto& delta : f.sink.words) {
      for (const auto& word : delta.new_words) words.push_back(word.text);
    }
    for (const auto& word : flushed.new_words) words.push_back(word.text);
    for (auto& word : words) word.erase(0, word.find_first_not_of(' '));
    EXPECT_EQ(words, c.words);
    ASSERT_FALSE(f.sink.segments.empty());
    ASSERT_FALSE(f.sink.segments.back().upserts.empty());
    EXPECT_EQ(f.sink.segments.back().upserts.back().text, c.text);
  }
}

TEST(LiveProviders, WholeWordsByProviderId) {
  for (const char* id : {"deepgram", "cartesia", "xai", "assemblyai", "gladia", "fireworks", "smallestai", "elevenlabs", "meta"}) {
    EXPECT_TRUE(transcript::provider_sends_whole_words(id)) << id;
  }
  for (const char* id : {"soniox", "corvane", "openai", "mistral", "google_generative_ai", "dashscope", "wisprflow",
                         "argmax", "nari", "sorvel", "apple-speech", "", "Deepgram"}) {
    EXPECT_FALSE(transcript::provider_sends_whole_words(id)) << id;
  }
}

}  // namespace
}  // namespace listener
