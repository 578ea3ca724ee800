#include <vaviroru2-core/speakers.hpp>

#include <gtest/gtest.h>

#include "transcripts.hpp"

namespace vaviroru2_core {
namespace {

using namespace testing;
constexpr auto none = std::nullopt;

TEST(SharedMicTest, Cases) {
  const auto talking = [](double seconds) { return channel_of({{word(0, seconds / 2), word(10, 10 + seconds / 2)}}); };
  const BatchChannel mic = channel_of({{word(0, 1, 0)}});
  struct Case {
    const char* what;
    ListenParams params;
    std::vector<BatchChannel> channels;
    bool shared;
  } cases[] = {
      {"3 speakers, 2.9 s on channel 1", counts(3, none, none), {mic, talking(2.9)}, true},
      {"3 speakers, exactly 3 s", counts(3, none, none), {mic, talking(3.0)}, true},
      {"3 speakers, 3.1 s", counts(3, none, none), {mic, talking(3.1)}, false},
      {"one expected speaker", counts(1, none, none), {mic, channel_of({})}, false},
      {"min 2, no alternatives", counts(none, 2, none), {mic, channel_of({})}, true},
      {"min 1 only", counts(none, 1, none), {mic, channel_of({})}, false},
      {"reversed words add nothing", counts(2, none, none), {mic, channel_of({{word(0, 2.5), word(10, 5)}})}, true},
      {"only the first alternative counts", counts(2, none, none), {mic, channel_of({{}, {word(0, 60)}})}, true},
      {"one channel", counts(3, none, none), {channel_of({})}, false},
      {"three channels", counts(3, none, none), {mic, channel_of({}), channel_of({})}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_shared_mic_recording(c.params, c.channels), c.shared) << c.what;
}

TEST(SpeakerLabelsTest, LacksLabelsOnlyWithWordsAndNoSpeaker) {
  EXPECT_TRUE(channel_lacks_speaker_labels(channel_of({{word(0, 1), word(1, 2)}, {word(3, 4)}})));
  EXPECT_FALSE(channel_lacks_speaker_labels(channel_of({})));
  EXPECT_FALSE(channel_lacks_speaker_labels(channel_of({{}, {}})));
  EXPECT_FALSE(channel_lacks_speaker_labels(channel_of({{word(0, 1)}, {word(3, 4, 0)}})));
}

TEST(LocalDiarizationChoiceTest, Cases) {
  struct Case {
    const char* what;
    ListenParams params;
    std::size_t n, i;
    bool shared, expected;
  } cases[] = {
      {"mono, no counts", counts(none, none, none, 1), 1, 0, false, true},
      {"mono, max 1", counts(none, none, 1, 1), 1, 0, false, false},
      {"mono, num 1", counts(1, none, none, 1), 1, 0, false, false},
      {"mono response of a stereo file", counts(none, none, none, 2), 1, 0, false, true},
      {"mono, min 1 plays no part", counts(none, 1, none, 1), 1, 0, false, true},
      {"stereo, channel 0 not shared", counts(none, none, none, 2), 2, 0, false, false},
      {"stereo, channel 1", counts(none, none, none, 2), 2, 1, false, true},
      {"stereo, channel 1 with num 2", counts(2, none, none, 2), 2, 1, false, false},
      {"stereo, channel 1 with num 3", counts(3, none, none, 2), 2, 1, true, true},
      {"stereo, channel 0 shared with num 2", counts(2, none, none, 2), 2, 0, true, true},
      {"stereo, unknown channel count", counts(none, none, none, 0), 2, 1, false, true},
      {"stereo response of a mono file", counts(none, none, none, 1), 2, 1, false, false},
      {"stereo response of a mono file, shared", counts(none, none, none, 1), 2, 0, true, false},
      {"stereo response of a 4-channel file", counts(none, none, none, 4), 2, 1, false, false},
      {"channel 2", counts(none, none, none, 0), 3, 2, false, false},
      {"channel 1 of a mono response", counts(none, none, none, 1), 1, 1, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channel_needs_local_diarization(c.params, c.n, c.i, c.shared), c.expected) << c.what;
}

TEST(SpeakerHintTest, Cases) {
  struct Case {
    ListenParams params;
    std::optional<std::uint32_t> channel0, channel1;
  } cases[] = {
      {counts(4, none, 3), 3, 2},
      {counts(1, none, none), 1, 1},
      {counts(none, none, 2), 2, 1},
      {counts(none, 5, none), none, none},
      {counts(none, none, none), none, none},
      {counts(2, none, 5), 2, 1},
      {counts(0, none, none), 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remaining_speaker_hint(c.params, 0), c.channel0);
    EXPECT_EQ(remaining_speaker_hint(c.params, 1), c.channel1);
  }
}

}  // namespace
}  // namespace vaviroru2_core
