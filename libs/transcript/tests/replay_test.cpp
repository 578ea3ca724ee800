// A generated two-hour, two-channel meeting through normalizer, ingest and the live segment window:
// the segment deltas, applied as the front end applies them, must give the segments a fresh rebuild
// of the final window gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

#include "meeting_generator.hpp"
#include "stream_fixtures.hpp"
#include "transcript/live_transcript.hpp"

namespace transcript {
namespace {

// The front end's copy: live segments by delta, words by id.
struct FrontEnd {
  std::vector<LiveTranscriptSegment> segments;
  std::unordered_map<std::string, FinalizedWord> words;
  std::vector<PartialWord> partials;

  void apply(const LiveTranscriptSegmentDelta& delta) {
    std::erase_if(segments, [&](const LiveTranscriptSegment& segment) {
      return std::find(delta.removed_ids.begin(), delta.removed_ids.end(), segment.id) != delta.removed_ids.end() ||
             std::any_of(delta.upserts.begin(), delta.upserts.end(),
                         [&](const LiveTranscriptSegment& upsert) { return upsert.id == segment.id; });
    });
    segments.insert(segments.end(), delta.upserts.begin(), delta.upserts.end());
    sort(segments);
  }
  void apply(const TranscriptDelta& delta) {
    for (const auto& id : delta.replaced_ids) words.erase(id);
    for (const auto& word : delta.new_words) words.insert_or_assign(word.id, word);
    partials = delta.partials;
  }
  static void sort(std::vector<LiveTranscriptSegment>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.start_ms, a.end_ms, a.id) < std::tie(b.start_ms, b.end_ms, b.id);
    });
  }
};

struct Replay {
  std::size_t responses = 0;
  std::size_t segment_deltas = 0;
  std::size_t replaced = 0;
  std::size_t pending = 0;
};

void replay(LiveProviderProfile profile, std::uint64_t seed) {
  const auto meeting = testing::generate_meeting({7200, seed});
  LiveTranscriptState state{{}, {profile, {}}, "generated", LiveWordTracker(testing::seeded_random(seed))};
  configure_for_profile(state.tracker, profile);
  state.segments.assignments = {{"me", ChannelScope{ChannelProfile::DirectMic}}};
  state.segments.collect_options = SegmentOptions{{}, 0, 0, std::vector{ChannelProfile::DirectMic}};

  FrontEnd front;
  Replay counts;
  const auto feed = [&](const TranscriptDelta& delta) {
    front.apply(delta);
    counts.replaced += delta.replaced_ids.size();
    for (const auto& word : delta.new_words) counts.pending += word.state == WordState::pending;
    if (auto segments = upsert_live_segments(state, delta)) {
      ++counts.segment_deltas;
      front.apply(*segments);
    }
  };
  for (std::size_t i = 0; i < meeting.size(); ++i) {
    auto response = meeting[i];
    normalize_live_words(state.normalizer, response);
    if (auto delta = ingest_live_response(state.tracker, response)) feed(*delta);
    ++counts.responses;
    if (i == meeting.size() / 2) {
      // The session learns who the remote speakers are.
      state.segments.assignments.push_back({"pat", ChannelSpeakerScope{ChannelProfile::RemoteParty, 1}});
      if (auto segments = refresh_live_segments(state)) front.apply(*segments);
    }
  }
  feed(flush_live_words(state.tracker));

  LiveSegmentState fresh = state.segments;
  fresh.fingerprints.clear();
  const auto rebuilt = refresh_live_segments(fresh);
  ASSERT_TRUE(rebuilt);
  auto expected = rebuilt->upserts;
  FrontEnd::sort(expected);
  ASSERT_EQ(front.segments.size(), expected.size());
  EXPECT_TRUE(front.segments == expected);
  EXPECT_GT(expected.size(), 100u);

  // Every word of the window is the front end's word of that id; nothing partial is left.
  for (const auto& word : state.segments.final_words) {
    const auto found = front.words.find(word.id);
    ASSERT_NE(found, front.words.end());
    EXPECT_EQ(found->second.text, word.text);
  }
  EXPECT_TRUE(state.segments.partials.empty());
  EXPECT_TRUE(front.partials.empty());
  EXPECT_GT(counts.segment_deltas, 1000u);
  EXPECT_GT(counts.replaced, 0u);
  EXPECT_GT(counts.pending, 0u);
  EXPECT_EQ(state.segments.final_words.size(), kLiveWordLimit) << "two hours overflow the window";
}

TEST(LiveReplay, TwoHourMeetingDeltasEqualAFreshRebuild) {
  for (const auto profile : {LiveProviderProfile::Other, LiveProviderProfile::Sorvel, LiveProviderProfile::Nari,
                             LiveProviderProfile::AppleSpeech}) {
    SCOPED_TRACE(static_cast<int>(profile));
    replay(profile, 11 + static_cast<std::uint64_t>(profile));
  }
}

}  // namespace
}  // namespace transcript
