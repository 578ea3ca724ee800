#include "dictation-plugin/preview_transcript.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dictation {
namespace {

using tessarin_interface::StreamResponse;

StreamResponse result(double start, bool final, std::string text) {
  tessarin_interface::TranscriptResponse r;
  r.start = start;
  r.is_final = final;
  r.channel.alternatives.push_back(tessarin_interface::StreamAlternatives{});
  r.channel.alternatives.back().transcript = std::move(text);
  return StreamResponse(std::move(r));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row: a provider, the results in order, and the updates expected after each ("-" for none).
struct Step {
  StreamResponse result;
  std::optional<TranscriptUpdate> update;
};
struct Sequence {
  const char* name;
  const char* provider;
  std::vector<Step> steps;
};

TEST(PreviewTranscript, ResultSequences) {
  tessarin_interface::TranscriptResponse no_alternative;
  const std::vector<Sequence> table = {
      {"interims then final at one start", "deepgram",
       {{result(0, false, "hel"), TranscriptUpdate{"", "hel"}},
        {result(0, false, "hello wor"), TranscriptUpdate{"", "hello wor"}},
        {result(0, true, " hello world "), TranscriptUpdate{"hello world", ""}}}},
      {"an earlier final goes first", "deepgram",
       {{result(2, true, "second"), TranscriptUpdate{"second", ""}},
        {result(1, true, "first"), TranscriptUpdate{"first second", ""}}}},
      {"a final with the same start replaces", "deepgram",
       {{result(1, true, "one"), TranscriptUpdate{"one", ""}},
        {result(1, true, "won"), TranscriptUpdate{"won", ""}}}},
      {"an interim over a committed start changes nothing", "deepgram",
       {{result(1, true, "one"), TranscriptUpdate{"one", ""}},
        {result(1, false, "on"), TranscriptUpdate{"one", ""}}}},
      {"a white-space final acts as an empty interim", "deepgram",
       {{result(3, false, "tw"), TranscriptUpdate{"", "tw"}},
        {result(3, true, "  "), TranscriptUpdate{"", ""}}}},
      {"a final before the partial keeps it", "deepgram",
       {{result(5, false, "later"), TranscriptUpdate{"", "later"}},
        {result(4, true, "now"), TranscriptUpdate{"now", "later"}},
        {result(5, true, "later on"), TranscriptUpdate{"now later on", ""}}}},
      {"not a number, not a transcript, no alternative: no update, no change", "deepgram",
       {{result(0, false, "keep"), TranscriptUpdate{"", "keep"}},
        {result(kNaN, true, "lost"), std::nullopt},
        {result(std::numeric_limits<double>::infinity(), true, "lost"), std::nullopt},
        {StreamResponse(tessarin_interface::SpeechStartedResponse{}), std::nullopt},
        {StreamResponse(no_alternative), std::nullopt},
        {result(1, false, "keep going"), TranscriptUpdate{"", "keep going"}}}},
      {"cartesia keys by count", "cartesia",
       {{result(0, false, "a"), TranscriptUpdate{"", "a"}},
        {result(0, true, "alpha"), TranscriptUpdate{"alpha", ""}},
        {result(0, true, "beta"), TranscriptUpdate{"alpha beta", ""}},
        {result(0, false, "gam"), TranscriptUpdate{"alpha beta", "gam"}}}},
  };
  for (const auto& sequence : table) {
    SCOPED_TRACE(sequence.name);
    PreviewTranscript state(sequence.provider);
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(apply_preview_result(state, sequence.steps[i].result), sequence.steps[i].update);
    }
  }
}

}  // namespace
}  // namespace dictation
