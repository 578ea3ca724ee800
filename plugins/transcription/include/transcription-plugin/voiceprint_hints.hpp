#pragma once
// A transcript's speakers as its stored texts give them (each speaker's first word, the speakers and
// persons that assignment hints already name), and new automatic assignment hints appended to its
// hints text. Pure: no input or output.
#include "transcription-plugin/voiceprint_spans.hpp"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace transcription_plugin {

struct TranscriptSpeakerLayout {
  std::map<SpeakerKey, std::string> speaker_first_words;  // speaker -> id of its earliest word with an id
  std::set<SpeakerKey> assigned_speakers;
  std::set<std::string> assigned_humans;
};

struct VoiceprintHintAssignment {
  SpeakerKey key;
  std::string human_id;
  float similarity = 0;        // the accepted best similarity; unused for an elimination
  bool by_elimination = false;
};

// Fails only when the words do not read; hints that do not read count as none.
std::expected<TranscriptSpeakerLayout, std::string> read_transcript_speaker_layout(std::string_view words_json,
                                                                                   std::string_view speaker_hints_json);

// The hints text with one "automatic_speaker_assignment" hint appended per assignment whose speaker and
// person are free and whose speaker has a first word; compact, members in byte order. None when nothing
// is appended or the hints do not read as a list of hints.
std::expected<std::optional<std::string>, std::string> merge_voiceprint_hints(
    std::string_view speaker_hints_json, const TranscriptSpeakerLayout& layout,
    std::span<const VoiceprintHintAssignment> assignments);

// The shortest decimal text that reads back to the float's exact double value; "null" when not finite.
std::string similarity_text(float similarity);

}  // namespace transcription_plugin
