// libFuzzer entry: arbitrary bytes through the readers of a stored transcript's texts. The input is
// split at its first NUL byte into words_json and speaker_hints_json. Besides crashes and undefined
// behaviour it checks that the chosen spans are well formed (positive length of at most 10 s, quality
// in [0, 1], at most three per speaker) and that merged hints read back and take the persons they were
// written for, and their speakers too when no two words share an id (a hint names its speaker by
// its word, and the last word with an id stands for it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "transcription-plugin/voiceprint_hints.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace transcription_plugin;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view words = input.substr(0, split);
  const std::string_view hints = split == std::string_view::npos ? std::string_view("[]") : input.substr(split + 1);

  if (auto spans = speaker_spans_from_transcript(words, hints)) {
    std::map<SpeakerKey, int> per_speaker;
    for (const auto& span : *spans) {
      check(span.end_ms > span.start_ms && span.end_ms - span.start_ms <= 10000);
      check(span.quality_score >= 0.0 && span.quality_score <= 1.0);
      check(++per_speaker[span.speaker] <= 3);
    }
  }
  auto layout = read_transcript_speaker_layout(words, hints);
  if (!layout) return 0;
  std::vector<VoiceprintHintAssignment> assignments;
  int n = 0;
  for (const auto& [key, word] : layout->speaker_first_words)
    assignments.push_back({key, "h" + std::to_string(n++), 0.7f, n % 2 == 0});
  auto merged = merge_voiceprint_hints(hints, *layout, assignments);
  if (!merged || !*merged) return 0;
  auto again = read_transcript_speaker_layout(words, **merged);
  check(again.has_value());
  std::set<std::string> ids;
  bool unique_ids = true;
  if (auto read = read_stored_words(words)) {
    for (const auto& word : *read)
      if (word.id) unique_ids = ids.insert(*word.id).second && unique_ids;
  }
  for (const auto& a : assignments) {
    if (layout->assigned_speakers.contains(a.key) || layout->assigned_humans.contains(a.human_id)) continue;
    check(again->assigned_humans.contains(a.human_id));
    if (unique_ids) check(again->assigned_speakers.contains(a.key));
  }
  return 0;
}
