// libFuzzer entry: arbitrary bytes through the render-request and subtitle readers, and, read as a
// JSON array of provider results, through the live path (normalizer, ingest, segment window) with
// the render of what it kept. Besides crashes, leaks and undefined behaviour it checks that a request
// that reads writes text that reads back the same, and that the window stays within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "tessarin-interface/stream.hpp"
#include "transcript/live_transcript.hpp"
#include "transcript/render.hpp"
#include "transcript/vtt_word.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void live_path(const std::vector<tessarin_interface::StreamResponse>& responses) {
  for (const auto profile : {transcript::LiveProviderProfile::Sorvel, transcript::LiveProviderProfile::Other,
                             transcript::LiveProviderProfile::Nari}) {
    transcript::LiveTranscriptState state{{}, {profile, {}}, "fuzz", transcript::LiveWordTracker([] {
                                            return std::array<std::uint8_t, 16>{};
                                          })};
    transcript::configure_for_profile(state.tracker, profile);
    for (auto response : responses) {
      transcript::normalize_live_words(state.normalizer, response);
      if (auto delta = transcript::ingest_live_response(state.tracker, response)) {
        transcript::upsert_live_segments(state, *delta);
      }
    }
    transcript::upsert_live_segments(state, transcript::flush_live_words(state.tracker));
    check(state.segments.final_words.size() <= transcript::kLiveWordLimit);
    check(state.segments.final_text_bytes <= transcript::kLiveTextBudget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto request = json::from_text<transcript::RenderTranscriptRequest>(text)) {
    auto again = json::from_text<transcript::RenderTranscriptRequest>(json::to_text(*request));
    check(again && *again == *request);
    (void)transcript::render_transcript(std::move(*request));
  }
  (void)json::from_text<std::vector<transcript::VttWord>>(text);
  if (auto responses = json::from_text<std::vector<tessarin_interface::StreamResponse>>(text)) live_path(*responses);
  return 0;
}
