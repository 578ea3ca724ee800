// The speaker layout of a stored transcript and the automatic assignment hints appended to it.
#include "transcription-plugin/voiceprint_hints.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace transcription_plugin {
namespace {

// w1 (ch0, s0) at 100, w0 (ch0, s0) at 100 but later in the array, w2 (ch1, s0), w3 (ch1, no index),
// w4 (ch1, s1) moved to s2 by a provider hint, and a word without id.
constexpr std::string_view kWords = R"([
  {"id":"w1","start_ms":100,"end_ms":200,"channel":0,"speaker_index":0},
  {"id":"w0","start_ms":100,"end_ms":150,"channel":0,"speaker_index":0},
  {"id":"w2","start_ms":50,"end_ms":90,"channel":1,"speaker_index":0},
  {"id":"w3","start_ms":300,"end_ms":400,"channel":1},
  {"id":"w4","start_ms":10,"end_ms":20,"channel":1,"speaker_index":1},
  {"start_ms":0,"end_ms":5,"channel":2}])";

constexpr std::string_view kProvider = R"({"word_id":"w4","type":"provider_speaker_index","value":{"speaker_index":2}})";

TEST(VoiceprintHints, LayoutNamesFirstWordsAndWhatHintsAlreadyTake) {
  auto layout = read_transcript_speaker_layout(kWords, "[" + std::string(kProvider) + "]").value();
  const std::map<SpeakerKey, std::string> first = {
      {{0, 0}, "w1"}, {{1, std::nullopt}, "w3"}, {{1, 0}, "w2"}, {{1, 2}, "w4"}};
  EXPECT_EQ(layout.speaker_first_words, first);
  EXPECT_TRUE(layout.assigned_speakers.empty());

  struct Case {
    std::string hint;
    std::set<SpeakerKey> speakers;
    std::set<std::string> humans;
  };
  const std::vector<Case> cases = {
      {R"({"word_id":"w2","type":"user_speaker_assignment","value":{"human_id":"h1","channel":1}})", {{1, std::nullopt}}, {"h1"}},
      {R"({"word_id":"w2","type":"user_speaker_assignment","value":{"human_id":"h1"}})", {{1, 0}}, {"h1"}},
      {R"({"word_id":"w4","type":"automatic_speaker_assignment","value":"{\"human_id\":\"h2\"}"})", {{1, 2}}, {"h2"}},
      {R"({"word_id":"w2","type":"user_speaker_assignment","value":{"channel":1,"speaker_index":0}})", {}, {}},
      {R"({"word_id":"w2","type":"user_speaker_assignment","value":{"human_id":""}})", {}, {}},
      {R"({"word_id":"nope","type":"user_speaker_assignment","value":{"human_id":"h3"}})", {}, {"h3"}},
      {R"({"word_id":"w2","type":"user_speaker_assignment","value":"{bad"})", {}, {}},
      {R"({"type":"user_speaker_assignment","value":{"human_id":"h1","channel":0,"speaker_index":1.5}})", {{0, std::nullopt}}, {"h1"}},
      {R"({"word_id":"w2","type":"other","value":{"human_id":"h1"}})", {}, {}},
  };
  for (const auto& c : cases) {
    auto read = read_transcript_speaker_layout(kWords, "[" + std::string(kProvider) + "," + c.hint + "]").value();
    EXPECT_EQ(read.assigned_speakers, c.speakers) << c.hint;
    EXPECT_EQ(read.assigned_humans, c.humans) << c.hint;
  }
  EXPECT_TRUE(read_transcript_speaker_layout(kWords, "not json").value().assigned_humans.empty());
  EXPECT_TRUE(read_transcript_speaker_layout(R"([{"start_ms":1}])", "[]").value().speaker_first_words.empty());
  // an empty id is no id: a hint for it (or one without word_id) could not name the speaker again
  EXPECT_TRUE(read_transcript_speaker_layout(R"([{"id":"","start_ms":1}])", "[]").value().speaker_first_words.empty());
  EXPECT_FALSE(read_transcript_speaker_layout("{", "[]"));
}

TEST(VoiceprintHints, MergedHintsHaveTheirExactTextAndASecondMergeWritesNothing) {
  const auto layout = read_transcript_speaker_layout(kWords, "[]").value();
  const std::vector<VoiceprintHintAssignment> assignments = {
      {{1, 0}, "h1", 0.7f, false}, {{0, 0}, "h2", 0.0f, true}, {{5, 0}, "h3", 0.9f, false}};
  auto merged = merge_voiceprint_hints(R"([ {"word_id":"w9", "type":"x", "id":"k"} ])", layout, assignments);
  ASSERT_TRUE(merged && *merged);
  EXPECT_EQ(**merged,
            R"([{"id":"k","type":"x","word_id":"w9"},)"
            R"({"id":"w2:automatic_speaker_assignment","type":"automatic_speaker_assignment",)"
            R"("value":"{\"confidence\":0.699999988079071,\"human_id\":\"h1\",\"source\":\"voiceprint\"}","word_id":"w2"},)"
            R"({"id":"w1:automatic_speaker_assignment","type":"automatic_speaker_assignment",)"
            R"("value":"{\"human_id\":\"h2\",\"source\":\"elimination\"}","word_id":"w1"}])");
  auto again = read_transcript_speaker_layout(kWords, **merged).value();
  EXPECT_EQ(merge_voiceprint_hints(**merged, again, assignments).value(), std::nullopt);

  // a speaker or a person already taken is skipped; hints that are no array are never written over
  TranscriptSpeakerLayout taken = layout;
  taken.assigned_humans = {"h1"};
  EXPECT_EQ(merge_voiceprint_hints("[]", taken, std::span(assignments).first(1)).value(), std::nullopt);
  EXPECT_EQ(merge_voiceprint_hints("{}", layout, assignments).value(), std::nullopt);
  EXPECT_EQ(merge_voiceprint_hints("[", layout, assignments).value(), std::nullopt);
  // an array the layout cannot read (a type that is no text) is not appended to either
  EXPECT_EQ(merge_voiceprint_hints(R"([{"word_id":"b","type":{"x":1}}])", layout, assignments).value(), std::nullopt);

  EXPECT_EQ(similarity_text(0.7f), "0.699999988079071");
  EXPECT_EQ(similarity_text(1.0f), "1");
  EXPECT_EQ(similarity_text(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(similarity_text(-std::numeric_limits<float>::infinity()), "null");
}

}  // namespace
}  // namespace transcription_plugin
