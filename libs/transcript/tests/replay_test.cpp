// A generated two-hour, two-channel meeting through normalizer, ingest and the live segment window:
// the segment deltas, applied as the front end applies them, must give the segments a fresh rebuild
// of the final window gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "meeting_generator.hpp"
#include "stream_fixtures.hpp"
#include "transcript/live_transcript.hpp"

namespace transcript {
namespace {

// The front end's copy: live segments by delta (removed and upserted ids leave, upserts join, the
// list ordered by start, end and id), words by id.
struct FrontEnd {
  std::map<std::tuple<std::int64_t, std::int64_t, std::string>, LiveTranscriptSegment> segments;
  std::unordered_map<std::string, std::tuple<std::int64_t, std::int64_t, std::string>> order_of;
  std::unordered_map<std::string, FinalizedWord> words;
  std::vector<PartialWord> partials;

  void remove(const std::string& id) {
    const auto found = order_of.find(id);
    if (found == order_of.end()) return;
    segments.erase(found->second);
    order_of.erase(found);
  }
  void apply(const LiveTranscriptSegmentDelta& delta) {
    for (const auto& id : delta.removed_ids) remove(id);
    for (const auto& upsert : delta.upserts) remove(upsert.id);
    for (const auto& upsert : delta.upserts) {
      auto order = std::tuple(upsert.start_ms, upsert.end_ms, upsert.id);
      order_of.insert_or_assign(upsert.id, order);
      segments.insert_or_assign(std::move(order), upsert);
    }
  }
  void apply(const TranscriptDelta& delta) {
    for (const auto& id : delta.replaced_ids) words.erase(id);
    for (const auto& word : delta.new_words) words.insert_or_assign(word.id, word);
    partials = delta.partials;
  }
  std::vector<LiveTranscriptSegment> list() const {
    std::vector<LiveTranscriptSegment> out;
    for (const auto& [order, segment] : segments) out.push_back(segment);
    return out;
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

void replay(LiveProviderProfile profile, std::uint64_t seed, bool cross_talk) {
  const auto meeting = testing::generate_meeting({7200, seed, cross_talk});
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
  const auto shown = front.list();
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected);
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
  // Two hours overflow the window: it holds at most its word limit, and nothing older than the
  // retention behind the latest word.
  const auto& window = state.segments.final_words;
  EXPECT_LE(window.size(), kLiveWordLimit);
  EXPECT_GT(window.size(), kLiveWordLimit / 2);
  std::int64_t latest = 0;
  for (const auto& word : window) latest = std::max(latest, word.end_ms);
  for (const auto& word : window) EXPECT_GE(word.end_ms, latest - kLiveRetentionMs);
}

// One case per provider profile, so that the two-hour replays run side by side.
class LiveReplayProfiles : public ::testing::TestWithParam<LiveProviderProfile> {};

TEST_P(LiveReplayProfiles, TwoHourMeetingDeltasEqualAFreshRebuild) {
  replay(GetParam(), 11 + static_cast<std::uint64_t>(GetParam()), false);
}

INSTANTIATE_TEST_SUITE_P(LiveReplay, LiveReplayProfiles,
                         ::testing::Values(LiveProviderProfile::Other, LiveProviderProfile::Sorvel,
                                           LiveProviderProfile::Nari, LiveProviderProfile::AppleSpeech),
                         [](const auto& info) {
                           switch (info.param) {
                             case LiveProviderProfile::Other: return "Other";
                             case LiveProviderProfile::Sorvel: return "Sorvel";
                             case LiveProviderProfile::Nari: return "Nari";
                             case LiveProviderProfile::AppleSpeech: return "AppleSpeech";
                           }
                           return "Unknown";
                         });

TEST(LiveReplay, TwoHoursOfCrossTalkDeltasEqualAFreshRebuild) {
  replay(LiveProviderProfile::Other, 5, true);
}

// A window that hashes every segment afresh on every rebuild, fed the same word changes: every
// segment change of the window that goes on from its earlier hashes is the same. One case without
// cross talk and one with it, so that the two replays run side by side.
class LiveReplayRehashes : public ::testing::TestWithParam<bool> {};

TEST_P(LiveReplayRehashes, SegmentChangesEqualThoseOfFullRehashesOverTwoHours) {
  const bool cross_talk = GetParam();
  const auto meeting = testing::generate_meeting({7200, 3, cross_talk});
  LiveTranscriptState state{{}, {LiveProviderProfile::Other, {}}, "generated", LiveWordTracker(testing::seeded_random(3))};
  configure_for_profile(state.tracker, LiveProviderProfile::Other);
  state.segments.assignments = {{"me", ChannelScope{ChannelProfile::DirectMic}}};
  state.segments.collect_options = SegmentOptions{{}, 0, 0, std::vector{ChannelProfile::DirectMic}};
  LiveSegmentState full = state.segments;
  std::size_t compared = 0;
  const auto feed = [&](const TranscriptDelta& delta) {
    full.hashed_words.clear();
    const auto expected = upsert_live_segments(full, delta);
    const auto got = upsert_live_segments(state, delta);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) { EXPECT_TRUE(*got == *expected) << "after " << compared << " changes"; }
    compared += got.has_value();
  };
  for (std::size_t i = 0; i < meeting.size(); ++i) {
    auto response = meeting[i];
    normalize_live_words(state.normalizer, response);
    if (auto delta = ingest_live_response(state.tracker, response)) feed(*delta);
    if (HasFatalFailure()) return;
    if (i == meeting.size() / 2) {
      const IdentityAssignment pat{"pat", ChannelSpeakerScope{ChannelProfile::RemoteParty, 1}};
      state.segments.assignments.push_back(pat);
      full.assignments.push_back(pat);
      full.hashed_words.clear();
      EXPECT_TRUE(refresh_live_segments(state) == refresh_live_segments(full));
    }
  }
  feed(flush_live_words(state.tracker));
  EXPECT_GT(compared, 1000u);
}

INSTANTIATE_TEST_SUITE_P(LiveReplay, LiveReplayRehashes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CrossTalk" : "OneSpeakerAtATime"; });

// A delta handed over to the window (its words moved in, not copied) changes the window as its copy
// does: over a meeting with cross talk, corrections and held words, every segment change is the same.
TEST(LiveReplay, DeltasHandedOverGiveTheSegmentChangesOfTheirCopies) {
  const auto meeting = testing::generate_meeting({1800, 9, true});
  LiveTranscriptState state{{}, {LiveProviderProfile::Other, {}}, "generated", LiveWordTracker(testing::seeded_random(9))};
  configure_for_profile(state.tracker, LiveProviderProfile::Other);
  state.segments.assignments = {{"me", ChannelScope{ChannelProfile::DirectMic}}};
  LiveSegmentState copied = state.segments;
  std::size_t compared = 0;
  const auto feed = [&](TranscriptDelta delta) {
    const auto expected = upsert_live_segments(copied, delta);
    const auto got = upsert_live_segments(state, std::move(delta));
    ASSERT_EQ(got.has_value(), expected.has_value()) << "after " << compared << " changes";
    if (got) { ASSERT_TRUE(*got == *expected) << "after " << compared << " changes"; }
    compared += got.has_value();
  };
  for (auto response : meeting) {
    normalize_live_words(state.normalizer, response);
    if (auto delta = ingest_live_response(state.tracker, response)) feed(std::move(*delta));
    if (HasFatalFailure()) return;
  }
  feed(flush_live_words(state.tracker));
  EXPECT_GT(compared, 200u);
  EXPECT_TRUE(state.segments.final_words == copied.final_words);
  EXPECT_TRUE(state.segments.partials == copied.partials);
}

// A monologue past the window's retention: from minute 30 on, words leave the front of its one long
// segment on every answer, and the window goes on from the hashes and pieces of the words after them.
TEST(LiveReplay, AMonologuesChangesEqualThoseOfFullRehashesAsItsFrontLeaves) {
  LiveTranscriptState state{{}, {LiveProviderProfile::Other, {}}, "generated", LiveWordTracker(testing::seeded_random(5))};
  configure_for_profile(state.tracker, LiveProviderProfile::Other);
  LiveSegmentState full = state.segments;
  std::size_t compared = 0;
  for (int second = 0; second < 45 * 60; ++second) {
    // Now and then an interim result first, and a word with a blank of its own.
    const bool interim = second % 7 == 0;
    const std::string text = second % 11 == 0 ? "budget  ,review" : "budget review";
    for (const bool is_final : {false, true}) {
      if (!is_final && !interim) continue;
      auto response = testing::spoken(text, second, 0.2, is_final);
      normalize_live_words(state.normalizer, response);
      const auto delta = ingest_live_response(state.tracker, response);
      if (!delta) continue;
      full.hashed_words.clear();
      const auto expected = upsert_live_segments(full, *delta);
      const auto got = upsert_live_segments(state, *delta);
      ASSERT_EQ(got.has_value(), expected.has_value()) << "second " << second;
      if (got) { ASSERT_TRUE(*got == *expected) << "second " << second; }
      compared += got.has_value();
    }
  }
  EXPECT_GT(compared, 2700u);
  EXPECT_LT(state.segments.final_words.front().start_ms, 15 * 60 * 1000 + 1000);
  EXPECT_GT(state.segments.final_words.front().start_ms, 15 * 60 * 1000 - 1000);
}

}  // namespace
}  // namespace transcript
