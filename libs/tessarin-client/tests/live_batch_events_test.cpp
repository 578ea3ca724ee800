#include "tessarin-client/live_batch_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace ti = tessarin_interface;
namespace events = tessarin_interface::batch_stream_event;
namespace tc = tessarin_client;

ti::StreamResponse results(double start, double duration, std::vector<double> word_ends) {
  ti::TranscriptResponse r;
  r.start = start;
  r.duration = duration;
  ti::StreamAlternatives alternative;
  for (double end : word_ends) alternative.words.push_back(ti::StreamWord{"w", start, end, 1.0, {}, {}, {}});
  r.channel.alternatives.push_back(alternative);
  r.channel.alternatives.push_back(ti::StreamAlternatives{});
  return r;
}

TEST(LiveBatchEvents, ProgressFromTheTimeReached) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::tuple<ti::StreamResponse, double, double> cases[] = {
      {results(10, 2, {11, 12.4}), 60, 12.4 / 60},
      {results(10, 5, {16}), 60, 16.0 / 60},
      {results(10, 2, {}), 60, 0.2},
      {results(70, 5, {}), 60, 1.0},
      {results(10, 2, {inf, nan, 13}), 60, 13.0 / 60},  // undefined ends never win
      {results(-5, 1, {}), 60, 0},
      {results(nan, 1, {6}), 60, 0.1},
      {results(10, 2, {}), 0, 0},
      {results(10, 2, {}), -1, 0},
      {results(10, 2, {}), nan, 0},
      {ti::SpeechStartedResponse{{0}, 30}, 60, 0},
      {ti::UtteranceEndResponse{{0}, 30}, 60, 0},
  };
  for (const auto& [response, total, expected] : cases) {
    EXPECT_DOUBLE_EQ(tc::stream_response_progress(response, total), expected) << total;
  }
}

TEST(LiveBatchEvents, EachResponseKindAndSocketErrorsBecomeOneItem) {
  auto segment = tc::map_live_batch_item(60, results(10, 2, {12.4}));
  ASSERT_TRUE(segment);
  const auto& s = std::get<events::Segment>(*segment);
  EXPECT_NEAR(s.percentage, 0.2067, 1e-4);
  EXPECT_EQ(s.response, results(10, 2, {12.4}));
  for (ti::StreamResponse passing : {ti::StreamResponse(ti::SpeechStartedResponse{{0}, 30}),
                                     ti::StreamResponse(ti::UtteranceEndResponse{{1}, 31})}) {
    auto item = tc::map_live_batch_item(60, passing);
    ASSERT_TRUE(item);
    EXPECT_EQ(std::get<events::Segment>(*item), (events::Segment{passing, 0}));
  }
  auto terminal = tc::map_live_batch_item(60, ti::TerminalResponse{"r", "c", 3.5, 2});
  EXPECT_EQ(std::get<events::Terminal>(*terminal), (events::Terminal{"r", "c", 3.5, 2}));
  auto error = tc::map_live_batch_item(60, ti::ErrorResponse{7, "overloaded: busy", "argmax"});
  EXPECT_EQ(std::get<events::Error>(*error), (events::Error{7, "overloaded: busy", "argmax"}));

  ws_client::WsClientError socket{ws_client::WsClientError::RemoteClosed{" with code 1011", "bye", 1011}};
  auto failed = tc::map_live_batch_item(60, std::unexpected(socket));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, tc::SttClientError::Kind::WebSocket);
  EXPECT_EQ(failed.error().message, socket.debug_string());
}

}  // namespace
