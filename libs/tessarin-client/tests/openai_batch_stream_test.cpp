// The server-sent event frame cutter, OpenAI's streamed transcription reader over it, and the
// client error's diagnostic form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessarin-client/adapter/openai/batch_stream.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/sse_frames.hpp"

namespace tessarin_client {
namespace {

using namespace tessarin_interface;
using openai::BatchStreamItem;
using openai::OpenAiBatchEventReader;

std::vector<std::string> cut(const std::vector<std::string>& chunks, std::optional<SseFrameError>* error = nullptr) {
  SseFrameCutter cutter;
  std::vector<std::string> frames;
  for (const auto& chunk : chunks) {
    auto fed = cutter.feed(chunk);
    frames.insert(frames.end(), fed.frames.begin(), fed.frames.end());
    if (fed.error && error) *error = fed.error;
  }
  if (auto ended = cutter.finish(); !ended && error) *error = ended.error();
  return frames;
}

TEST(SseFrameCutter, FramesEndAtTheFirstBlankLineWhateverTheChunks) {
  EXPECT_EQ(cut({"data: a\n\ndata: b\r\n\r\n"}), (std::vector<std::string>{"data: a", "data: b"}));
  // Separators and a two-byte character split over chunks.
  EXPECT_EQ(cut({"data: \xC3", "\xA9\n", "\ndata: x\r\n\r", "\n"}),
            (std::vector<std::string>{"data: \xC3\xA9", "data: x"}));
  // "\n\n" inside a CRLF frame ends it first.
  EXPECT_EQ(cut({"a\r\n\nb\n\n"}), (std::vector<std::string>{"a\r", "b"}));
}

TEST(SseFrameCutter, Failures) {
  std::optional<SseFrameError> error;
  cut({"data: \xFF\n\n"}, &error);
  EXPECT_EQ(error, SseFrameError::invalid_utf8);

  error.reset();
  EXPECT_EQ(cut({"data: a\n\ndata: cut"}, &error), std::vector<std::string>{"data: a"});
  EXPECT_EQ(error, SseFrameError::incomplete_at_end);

  error.reset();
  cut({"data: \xE2\x82"}, &error);  // a character cut by the end of the body
  EXPECT_EQ(error, SseFrameError::invalid_utf8);

  // Exactly 8 MiB is a frame; one byte more is not; a buffer full without a blank line fails too.
  error.reset();
  EXPECT_EQ(cut({std::string(kSseMaxFrameBytes, 'a') + "\n\n"}, &error).size(), 1u);
  EXPECT_FALSE(error);
  cut({std::string(kSseMaxFrameBytes + 1, 'a') + "\n\n"}, &error);
  EXPECT_EQ(error, SseFrameError::too_large);
  error.reset();
  cut({std::string(kSseMaxBufferBytes, 'a')}, &error);
  EXPECT_EQ(error, SseFrameError::too_large);

  // A failed cutter drops what follows.
  SseFrameCutter cutter;
  EXPECT_TRUE(cutter.feed("\xFF").error);
  EXPECT_TRUE(cutter.feed("data: a\n\n").frames.empty());
}

TEST(SseFrameData, JoinsDataLinesAndSkipsDone) {
  EXPECT_EQ(sse_frame_data("event: x\r\ndata:  {\"a\":\r\ndata:1}  \r\nid: 3"), "{\"a\":\n1}");
  EXPECT_EQ(sse_frame_data("data: [DONE]"), "");
  EXPECT_EQ(sse_frame_data("data:\ndata: b"), "b");
}

std::vector<BatchStreamItem> read_all(const std::vector<std::string>& chunks) {
  OpenAiBatchEventReader reader;
  std::vector<BatchStreamItem> items;
  for (const auto& chunk : chunks) {
    for (auto& item : reader.feed(chunk)) items.push_back(std::move(item));
  }
  for (auto& item : reader.finish()) items.push_back(std::move(item));
  return items;
}

std::string delta(std::string_view text) {
  return R"(data: {"type":"transcript.text.delta","delta":")" + std::string(text) + "\"}\n\n";
}

TEST(OpenAiBatchEventReader, DeltasGiveGrowingProgressAndDoneGivesTheResult) {
  const auto items = read_all({delta("Hello"), delta(""), delta(" wor"), "data: [DONE]\n\n",
                               R"(data: {"type":"transcript.text.done","text":"  Hello world ",)"
                               R"("usage":{"type":"duration","seconds":12.5}})"
                               "\r\n\r\n"});
  ASSERT_EQ(items.size(), 3u);
  const auto& first = std::get<batch_stream_event::Progress>(*items[0]);
  const auto& second = std::get<batch_stream_event::Progress>(*items[1]);
  EXPECT_EQ(first.partial_text, "Hello");
  EXPECT_EQ(second.partial_text, "Hello wor");
  EXPECT_DOUBLE_EQ(first.percentage, openai::openai_stream_progress(0, 5, 1));
  EXPECT_GT(second.percentage, first.percentage);
  const auto& result = std::get<batch_stream_event::Result>(*items[2]).response;
  EXPECT_EQ(result.metadata["duration"], 12.5);
  EXPECT_EQ(result.metadata["timing_source"], "synthetic_text");
  EXPECT_EQ(result.metadata["usage"]["seconds"], 12.5);
  ASSERT_EQ(result.results.channels.size(), 1u);
  EXPECT_EQ(result.results.channels[0].alternatives[0].transcript, "Hello world");
  EXPECT_EQ(result.results.channels[0].alternatives[0].confidence, 1.0);
}

TEST(OpenAiBatchEventReader, ProgressFormula) {
  EXPECT_DOUBLE_EQ(openai::openai_stream_progress(0, 160, 1), 0.5);
  EXPECT_DOUBLE_EQ(openai::openai_stream_progress(0, 100000, 1), 0.85);
  EXPECT_DOUBLE_EQ(openai::openai_stream_progress(0, 1, 100000), 0.9);
  EXPECT_DOUBLE_EQ(openai::openai_stream_progress(0.995, 1, 1), 0.99);
  EXPECT_DOUBLE_EQ(openai::openai_stream_progress(0.7, 1, 1), 0.7);  // never goes back
}

TEST(OpenAiBatchEventReader, BadEventsAreItemsAndBadFramesEndTheStream) {
  auto items = read_all({"data: {nope\n\n", R"(data: {"type":"other"})" "\n\n", delta("a"), "data: half"});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].error().message.starts_with("failed to parse OpenAI batch stream event: "));
  EXPECT_EQ(items[0].error().kind, SttClientError::Kind::WebSocket);
  EXPECT_FALSE(items[1].has_value());
  EXPECT_TRUE(items[2].has_value());
  EXPECT_EQ(items[3].error().message, "OpenAI batch SSE stream ended with an incomplete frame");

  // Events of earlier chunks arrive; nothing after the bad bytes does.
  items = read_all({delta("a"), "data: \xFF\n\n" + delta("b"), delta("c")});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].has_value());
  EXPECT_EQ(items[1].error().message, "OpenAI batch SSE frame contained invalid UTF-8");

  items = read_all({std::string(kSseMaxBufferBytes, 'x')});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].error().message, "OpenAI batch SSE frame exceeded 8 MiB");

  OpenAiBatchEventReader reader;
  auto failed = reader.body_error("connection reset");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error().to_string(), "websocket error: stream error: connection reset");
  EXPECT_TRUE(reader.feed(delta("late")).empty());
  EXPECT_TRUE(reader.finish().empty());
}

TEST(SttClientError, DiagnosticForm) {
  using K = SttClientError::Kind;
  SttClientError failure{K::ProviderFailure, "busy"};
  failure.retryable = true;
  failure.status = 503;
  const std::pair<SttClientError, std::string> cases[] = {
      {SttClientError::unexpected_status(401, "{\"error\":\"no\"}\n"),
       R"(UnexpectedStatus { status: 401, body: "{\"error\":\"no\"}\n" })"},
      {SttClientError{K::AudioProcessing, "No such file"}, R"(AudioProcessing("No such file"))"},
      {failure, R"(ProviderFailure { message: "busy", retryable: true, status: Some(503) })"},
      {SttClientError{K::ProviderFailure, "x"}, R"(ProviderFailure { message: "x", retryable: false, status: None })"},
      {SttClientError::provider_configuration("openai", "bad"),
       R"(ProviderConfiguration { provider: "openai", message: "bad" })"},
      {SttClientError{K::WebSocket, "stream error: reset"}, R"(WebSocket("stream error: reset"))"},
      {SttClientError{K::Http, "timeout"}, R"(Http("timeout"))"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.debug_string(), text);
}

}  // namespace
}  // namespace tessarin_client
