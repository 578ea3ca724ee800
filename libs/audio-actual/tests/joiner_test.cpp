#include "audio-actual/joiner.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace audio_actual {
namespace {

// A chunk whose every sample is its number; length `len`.
std::vector<float> chunk(int n, std::size_t len = 4) { return std::vector<float>(len, static_cast<float>(n)); }

// The pairs that come out, as (mic number, speaker number) with 0 for a zero chunk.
std::vector<std::pair<int, int>> drain(StreamJoiner& joiner) {
  std::vector<std::pair<int, int>> out;
  while (auto pair = joiner.pop_pair()) {
    out.emplace_back(static_cast<int>(pair->first.at(0)), static_cast<int>(pair->second.at(0)));
  }
  return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(StreamJoiner, OverflowDropsTheOldestAndWarnsEachTime) {
  testing::LogCapture logs;
  StreamJoiner joiner;
  for (int i = 1; i <= 32; ++i) joiner.push_mic(chunk(i));
  EXPECT_EQ(logs.named("mic_queue_overflow").size(), 2u);
  EXPECT_EQ(joiner.mic_queued(), 30u);
  joiner.push_speaker(chunk(100));
  EXPECT_EQ(drain(joiner).front(), std::make_pair(3, 100));  // chunks 1 and 2 are gone
  StreamJoiner speakers;
  for (int i = 1; i <= 31; ++i) speakers.push_speaker(chunk(i));
  EXPECT_EQ(logs.named("speaker_queue_overflow").size(), 1u);
  EXPECT_EQ(drain(speakers).front(), std::make_pair(0, 2));
}

TEST(StreamJoiner, ASilentSideReleasesTheOtherAfterFiveChunks) {
  StreamJoiner joiner;
  for (int i = 1; i <= 4; ++i) joiner.push_mic(chunk(i));
  EXPECT_TRUE(drain(joiner).empty());
  joiner.push_mic(chunk(5, 7));
  joiner.push_mic(chunk(6));
  // The fifth queued chunk releases the oldest; four stay queued after every drain.
  EXPECT_EQ(drain(joiner), (Pairs{{1, 0}, {2, 0}}));
  EXPECT_EQ(joiner.mic_queued(), 4u);
  // The silent side comes back: it pairs with the oldest chunk still queued, not the newest.
  joiner.push_speaker(chunk(50));
  EXPECT_EQ(drain(joiner), (Pairs{{3, 50}}));
  EXPECT_EQ(joiner.mic_queued(), 3u);

  StreamJoiner speakers;
  for (int i = 1; i <= 5; ++i) speakers.push_speaker(chunk(i, 3));
  auto pair = speakers.pop_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, std::vector<float>(3, 0.0f));  // zeros of the released chunk's length
  EXPECT_EQ(pair->second, chunk(1, 3));
}

TEST(StreamJoiner, PairsByPositionWithoutEqualisingLengths) {
  StreamJoiner joiner;
  joiner.push_mic(chunk(1, 1920));
  EXPECT_FALSE(joiner.pop_pair());
  joiner.push_speaker(chunk(2, 1000));
  auto pair = joiner.pop_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first.size(), 1920u);
  EXPECT_EQ(pair->second.size(), 1000u);
  // Alternating sides: every second push releases one pair, no queue holds more than one chunk.
  for (int i = 0; i < 10; ++i) {
    joiner.push_mic(chunk(i));
    EXPECT_TRUE(drain(joiner).empty());
    joiner.push_speaker(chunk(i));
    EXPECT_EQ(drain(joiner), (Pairs{{i, i}}));
  }
}

}  // namespace
}  // namespace audio_actual
