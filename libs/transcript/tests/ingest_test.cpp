// The live ingest over sequences of provider results.
#include <gtest/gtest.h>

#include <regex>

#include "stream_fixtures.hpp"
#include "transcript/ingest.hpp"
#include "word_fixtures.hpp"

namespace transcript {
namespace {

using testing::results;
using testing::results_of;
using testing::seeded_random;
using testing::spoken;
using testing::ids;
using testing::texts;
using testing::token;
namespace ti = tessarin_interface;

ti::StreamResponse with_extra(ti::StreamResponse response, nlohmann::json extra) {
  auto& members = results_of(response).metadata.extra.emplace();
  for (auto& [key, value] : extra.items()) members[key] = value;
  return response;
}

LiveWordTracker tracker_for(LiveProviderProfile profile) {
  LiveWordTracker tracker(seeded_random(7));
  configure_for_profile(tracker, profile);
  return tracker;
}

TEST(LiveIngest, IdsAreVersionFourUuidsFromTheRandomSource) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  LiveWordTracker system;
  const auto delta = ingest_live_response(system, spoken("one two three", 0, 0.2, true));
  ASSERT_TRUE(delta);
  ASSERT_EQ(delta->new_words.size(), 2u);
  for (const auto& word : delta->new_words) EXPECT_TRUE(std::regex_match(word.id, form)) << word.id;
  EXPECT_NE(delta->new_words[0].id, delta->new_words[1].id);

  LiveWordTracker a(seeded_random(1)), b(seeded_random(1));
  const auto first = ingest_live_response(a, spoken("one two three", 0, 0.2, true));
  const auto second = ingest_live_response(b, spoken("one two three", 0, 0.2, true));
  EXPECT_EQ(ids(first->new_words), ids(second->new_words));
  EXPECT_TRUE(std::regex_match(first->new_words[0].id, form));
}

TEST(LiveIngest, FinalReplacesInterimAndHoldsItsLastWord) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  auto delta = ingest_live_response(tracker, spoken("hello there", 1.0, 0.2, false));
  ASSERT_TRUE(delta);
  EXPECT_TRUE(delta->new_words.empty());
  EXPECT_EQ(texts(delta->partials), (std::vector<std::string>{"hello", " there"}));

  delta = ingest_live_response(tracker, spoken("Hello there friend", 1.0, 0.2, true));
  ASSERT_TRUE(delta);
  EXPECT_EQ(texts(delta->new_words), (std::vector<std::string>{"Hello", " there"}));
  EXPECT_EQ(delta->new_words[0].state, WordState::final);
  EXPECT_EQ(texts(delta->partials), (std::vector<std::string>{" friend"}));
  EXPECT_EQ(tracker.channels.at(0).final_end_ms, 1600);

  // Words that end at or before what is final already change nothing.
  EXPECT_FALSE(ingest_live_response(tracker, spoken("old words", 1.0, 0.2, true)));
  // Non-results and empty results are not used.
  EXPECT_FALSE(ingest_live_response(tracker, ti::StreamResponse(ti::UtteranceEndResponse{})));
  EXPECT_FALSE(ingest_live_response(tracker, results({}, "", true)));
}

TEST(LiveIngest, HeldWordJoinsItsContinuation) {
  struct Case {
    const char* held;
    const char* next;
    double pause;
    std::vector<std::string> released;
  } const cases[] = {
      {"wor", "ld", 0.1, {"world"}},
      {"wor", "ld", 0.4, {"wor", "ld"}},
      {"Done.", "Next", 0.1, {"Done.", "Next"}},
      {"Done.", "next", 0.1, {"Done.next"}},
  };
  for (const auto& c : cases) {
    auto tracker = tracker_for(LiveProviderProfile::Other);
    ASSERT_FALSE(ingest_live_response(tracker, results({token(c.held, 1.0, 1.2)}, c.held, true))) << c.held;
    const double start = 1.2 + c.pause;
    ingest_live_response(tracker, results({token(c.next, start, start + 0.2)}, c.next, true));
    const auto flushed = flush_live_words(tracker);
    auto delta_words = texts(flushed.new_words);
    if (c.released.size() == 2) {
      // The held word was released by the second response; the flush releases the second word.
      EXPECT_EQ(delta_words, std::vector<std::string>{c.released[1]}) << c.held << c.next;
    } else {
      EXPECT_EQ(delta_words, c.released) << c.held << c.next;
      EXPECT_EQ(flushed.new_words[0].start_ms, 1000);
      EXPECT_EQ(flushed.new_words[0].end_ms, static_cast<std::int64_t>(std::llround((start + 0.2) * 1000)));
    }
  }
}

TEST(LiveIngest, FilterDropsWordsWhoseMidpointIsNotAfterTheFlush) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  const auto delta = ingest_live_response(tracker, results({token("zero", 0, 0), token("a", 0, 0.1), token("b", 0.1, 0.2)},
                                                           "zero a b", true));
  ASSERT_TRUE(delta);
  EXPECT_EQ(texts(delta->new_words), std::vector<std::string>{" a"});
}

TEST(LiveIngest, HandoffAndCorrection) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  auto delta = ingest_live_response(tracker, with_extra(spoken("one two three", 1, 0.2, true),
                                                        {{"cloud_handoff", true}, {"cloud_job_id", 7}}));
  ASSERT_TRUE(delta);
  ASSERT_EQ(delta->new_words.size(), 2u);
  EXPECT_EQ(delta->new_words[0].state, WordState::pending);
  const auto job_ids = ids(delta->new_words);
  ASSERT_TRUE(tracker.jobs.contains(7));
  EXPECT_EQ(ids(tracker.jobs.at(7).words), job_ids);
  EXPECT_EQ(tracker.jobs.at(7).words[0].state, WordState::final);
  EXPECT_EQ(tracker.pending_words, 2u);

  // A correction for a job never handed off returns nothing.
  EXPECT_FALSE(ingest_live_response(tracker, with_extra(spoken("x y", 5, 0.2, true),
                                                        {{"cloud_corrected", true}, {"cloud_job_id", 8}})));

  // A correction with words after the final end replaces the job's words.
  delta = ingest_live_response(tracker, with_extra(spoken("won too", 2, 0.2, true),
                                                   {{"cloud_corrected", true}, {"cloud_job_id", 7}}));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->replaced_ids, job_ids);
  // The held " three" is released on its own (400 ms before "won"); " too" is held.
  EXPECT_EQ(texts(delta->new_words), (std::vector<std::string>{" three", "won"}));
  EXPECT_TRUE(tracker.jobs.empty());
  EXPECT_EQ(tracker.pending_words, 0u);
  EXPECT_EQ(tracker.pending_bytes, 0u);
}

TEST(LiveIngest, CorrectionWithoutNewWordsReemitsTheJobFinal) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  const auto handed = ingest_live_response(tracker, with_extra(spoken("one two three", 1, 0.2, true),
                                                               {{"cloud_handoff", true}, {"cloud_job_id", 7}}));
  const auto delta = ingest_live_response(tracker, with_extra(spoken("one two", 1, 0.2, true),
                                                              {{"cloud_corrected", true}, {"cloud_job_id", 7}}));
  ASSERT_TRUE(delta);
  EXPECT_EQ(ids(delta->new_words), ids(handed->new_words));
  EXPECT_EQ(delta->replaced_ids, ids(handed->new_words));
  for (const auto& word : delta->new_words) EXPECT_EQ(word.state, WordState::final);
}

TEST(LiveIngest, JobIdsAndFlagsMustHaveTheirJsonKinds) {
  for (const auto& extra : {nlohmann::json{{"cloud_handoff", true}, {"cloud_job_id", "7"}},
                            nlohmann::json{{"cloud_handoff", true}, {"cloud_job_id", -7}},
                            nlohmann::json{{"cloud_handoff", true}, {"cloud_job_id", 7.5}},
                            nlohmann::json{{"cloud_handoff", true}, {"cloud_job_id", 0}},
                            nlohmann::json{{"cloud_handoff", "true"}, {"cloud_job_id", 7}}}) {
    auto tracker = tracker_for(LiveProviderProfile::Other);
    const auto delta = ingest_live_response(tracker, with_extra(spoken("one two", 1, 0.2, true), extra));
    ASSERT_TRUE(delta) << extra;
    EXPECT_EQ(delta->new_words.at(0).state, WordState::final) << extra;
    EXPECT_TRUE(tracker.jobs.empty()) << extra;
  }
}

TEST(LiveIngest, SixtyFifthHandoffEvictsTheOldestJob) {
  auto tracker = tracker_for(LiveProviderProfile::Nari);  // nothing held: each job keeps its words
  std::vector<std::string> first_job;
  for (int job = 1; job <= 65; ++job) {
    const double start = job * 10.0;
    const auto delta = ingest_live_response(
        tracker, with_extra(spoken("a b", start, 0.2, true), {{"cloud_handoff", true}, {"cloud_job_id", job}}));
    ASSERT_TRUE(delta);
    if (job == 1) first_job = ids(delta->new_words);
    if (job < 65) {
      EXPECT_TRUE(delta->replaced_ids.empty());
      continue;
    }
    EXPECT_EQ(delta->replaced_ids, first_job);
    ASSERT_EQ(delta->new_words.size(), 4u);
    EXPECT_EQ(delta->new_words[2].id, first_job[0]);
    EXPECT_EQ(delta->new_words[2].state, WordState::final);
    EXPECT_EQ(delta->new_words[0].state, WordState::pending);
  }
  EXPECT_EQ(tracker.jobs.size(), 64u);
  EXPECT_EQ(tracker.job_order.front(), 2u);
}

TEST(LiveIngest, PendingWordLimitEvictsOldJobs) {
  auto tracker = tracker_for(LiveProviderProfile::Nari);
  std::string many;
  for (int i = 0; i < 4000; ++i) many += i ? " w" : "w";
  ingest_live_response(tracker, with_extra(spoken(many, 1, 0.01, true), {{"cloud_handoff", true}, {"cloud_job_id", 1}}));
  const auto delta = ingest_live_response(
      tracker, with_extra(spoken("a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p q r s t u v w x y z",
                                 100, 0.1, true),
                          {{"cloud_handoff", true}, {"cloud_job_id", 2}}));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->replaced_ids.size(), 4000u);
  EXPECT_EQ(tracker.jobs.size(), 1u);
  EXPECT_EQ(tracker.pending_words, 104u);
}

std::string blanked_words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i ? " w" : "w";
  return text;
}

TEST(LiveIngest, OverflowFinalizesOrDiscardsTheOldestPartials) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  auto delta = ingest_live_response(tracker, spoken(blanked_words(600), 1, 0.1, false));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->new_words.size(), 88u);
  EXPECT_EQ(tracker.channels.at(0).partials.size(), 511u);
  EXPECT_TRUE(tracker.channels.at(0).held_word);
  EXPECT_EQ(delta->partials.size(), 512u);

  for (const auto profile : {LiveProviderProfile::AppleSpeech, LiveProviderProfile::Nari}) {
    auto discarding = tracker_for(profile);
    delta = ingest_live_response(discarding, spoken(blanked_words(600), 1, 0.1, false));
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->new_words.empty());
    const auto& track = discarding.channels.at(0);
    EXPECT_EQ(track.partials.size(), 512u);
    EXPECT_EQ(track.dropped_through_ms, 1000 + 88 * 100);
    // A later interim word ending at or before that time is filtered out.
    delta = ingest_live_response(discarding, spoken("late", 9.0, 0.1, false));
    ASSERT_TRUE(delta);
    EXPECT_EQ(discarding.channels.at(0).partials.size(), 512u);
  }
}

TEST(LiveIngest, OldPartialsAreForcedFinal) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  ingest_live_response(tracker, spoken("early", 1, 0.5, false));
  auto delta = ingest_live_response(tracker, spoken("late", 120.0, 0.5, false));
  ASSERT_TRUE(delta);
  EXPECT_TRUE(delta->new_words.empty()) << "119 s apart is not yet too old";
  delta = ingest_live_response(tracker, spoken("later", 131.0, 0.5, false));
  ASSERT_TRUE(delta);
  // "early" is pushed out and held, then released when the next overflow check runs: nothing to emit yet.
  const auto& track = tracker.channels.at(0);
  EXPECT_EQ(track.held_word->text, "early");
  EXPECT_EQ(track.final_end_ms, 1500);
}

TEST(LiveIngest, SeventeenthChannelIsIgnored) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  for (int channel = 0; channel < 16; ++channel) {
    ASSERT_TRUE(ingest_live_response(tracker, spoken("hi", 1, 0.1, false, channel))) << channel;
  }
  EXPECT_FALSE(ingest_live_response(tracker, spoken("hi", 1, 0.1, false, 16)));
  EXPECT_EQ(tracker.channels.size(), 16u);
  const auto delta = ingest_live_response(tracker, spoken("hi", 2, 0.1, false, 3));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->partials.size(), 17u);
}

TEST(LiveIngest, StalePartialsArePromotedOnlyForOther) {
  for (const auto profile : {LiveProviderProfile::Other, LiveProviderProfile::Sorvel}) {
    auto tracker = tracker_for(profile);
    ingest_live_response(tracker, spoken("stale", 1, 0.2, false));
    const auto delta = ingest_live_response(tracker, spoken("fresh words", 2, 0.2, true));
    ASSERT_TRUE(delta);
    const auto words = texts(delta->new_words);
    if (profile == LiveProviderProfile::Other) {
      EXPECT_EQ(words, (std::vector<std::string>{"stale", "fresh"}));
    } else {
      EXPECT_EQ(words, std::vector<std::string>{"fresh"});
    }
    EXPECT_EQ(texts(delta->partials), std::vector<std::string>{" words"});
  }
}

TEST(LiveIngest, NariHoldsNothing) {
  auto tracker = tracker_for(LiveProviderProfile::Nari);
  const auto delta = ingest_live_response(tracker, spoken("all of it", 1, 0.2, true));
  ASSERT_TRUE(delta);
  EXPECT_EQ(texts(delta->new_words), (std::vector<std::string>{"all", " of", " it"}));
  EXPECT_TRUE(delta->partials.empty());
}

TEST(LiveIngest, FlushReleasesHeldAndPartialsThenResolvesJobs) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  const auto job1 = ingest_live_response(tracker, with_extra(spoken("a b", 1, 0.2, true, 0),
                                                             {{"cloud_handoff", true}, {"cloud_job_id", 1}}));
  const auto job2 = ingest_live_response(tracker, with_extra(spoken("c d", 1, 0.2, true, 1),
                                                             {{"cloud_handoff", true}, {"cloud_job_id", 2}}));
  ingest_live_response(tracker, spoken("e", 5, 0.2, false, 1));
  const auto flushed = flush_live_words(tracker);
  EXPECT_EQ(texts(flushed.new_words), (std::vector<std::string>{" b", " d", "e", "a", "c"}));
  EXPECT_EQ(flushed.replaced_ids, (std::vector<std::string>{job1->new_words[0].id, job2->new_words[0].id}));
  EXPECT_TRUE(flushed.partials.empty());
  EXPECT_TRUE(tracker.jobs.empty());
  EXPECT_EQ(tracker.channels.at(1).flushed_through_ms, 5200);

  // A later listener on the same tracker ignores a stretch sent again.
  EXPECT_FALSE(ingest_live_response(tracker, spoken("c d e", 1, 0.2, true, 1)));

  auto apple = tracker_for(LiveProviderProfile::AppleSpeech);
  ingest_live_response(apple, spoken("held", 1, 0.2, true));
  ingest_live_response(apple, spoken("partial", 3, 0.2, false));
  EXPECT_EQ(texts(flush_live_words(apple).new_words), std::vector<std::string>{"held"});
}

TEST(LiveIngest, ClearPartialsInRange) {
  auto tracker = tracker_for(LiveProviderProfile::Other);
  ingest_live_response(tracker, spoken("a b c d", 1, 1.0, false));
  const auto delta = clear_partials_in_range(tracker, 0, 2000, 3500);
  EXPECT_EQ(texts(delta.partials), (std::vector<std::string>{"a", " d"}));
  EXPECT_TRUE(clear_partials_in_range(tracker, 9, 0, 1).partials.size() == 2);
  EXPECT_FALSE(tracker.channels.contains(9));
}

TEST(LiveProfiles, ByProviderIdAndSwitches) {
  EXPECT_EQ(live_provider_profile("sorvel"), LiveProviderProfile::Sorvel);
  EXPECT_EQ(live_provider_profile("apple-speech"), LiveProviderProfile::AppleSpeech);
  EXPECT_EQ(live_provider_profile("nari"), LiveProviderProfile::Nari);
  EXPECT_EQ(live_provider_profile("Sorvel"), LiveProviderProfile::Other);
  EXPECT_EQ(live_provider_profile(""), LiveProviderProfile::Other);
  struct Switches {
    LiveProviderProfile profile;
    bool promote, finalize, hold;
  } const table[] = {{LiveProviderProfile::Sorvel, false, true, true},
                     {LiveProviderProfile::AppleSpeech, false, false, true},
                     {LiveProviderProfile::Nari, false, false, false},
                     {LiveProviderProfile::Other, true, true, true}};
  for (const auto& row : table) {
    LiveWordTracker tracker;
    configure_for_profile(tracker, row.profile);
    EXPECT_EQ(tracker.promote_stale_partials, row.promote);
    EXPECT_EQ(tracker.finalize_overflow_partials, row.finalize);
    EXPECT_EQ(tracker.hold_last_word, row.hold);
  }
}

}  // namespace
}  // namespace transcript
