#include "transcription-plugin/voiceprint_hints.hpp"

#include <json/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>

namespace transcription_plugin {

namespace {

std::optional<std::int64_t> member_integer(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return json_signed_integer(*found);
}

}  // namespace

std::string similarity_text(float similarity) {
  if (!std::isfinite(similarity)) return "null";
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<double>(similarity));
  return std::string(text, end);
}

std::expected<TranscriptSpeakerLayout, std::string> read_transcript_speaker_layout(std::string_view words_json,
                                                                                   std::string_view speaker_hints_json) {
  auto words = read_stored_words(words_json);
  if (!words) return std::unexpected(words.error());
  std::vector<StoredHint> hints;  // hints that do not read count as none
  if (auto read = read_stored_hints(speaker_hints_json)) hints = std::move(*read);
  const auto overrides = provider_speaker_index_overrides(hints);

  std::vector<const StoredWord*> timed;
  // An empty id counts as none: a hint written for it could not name its speaker again.
  for (const auto& word : *words)
    if (word.id && !word.id->empty()) timed.push_back(&word);
  std::stable_sort(timed.begin(), timed.end(), [](const StoredWord* a, const StoredWord* b) {
    return std::strong_order(a->start_ms, b->start_ms) < 0;
  });

  TranscriptSpeakerLayout layout;
  std::map<std::string, SpeakerKey> word_speakers;
  for (const StoredWord* word : timed) {
    std::optional<std::int64_t> index = word->speaker_index;
    if (auto found = overrides.find(*word->id); found != overrides.end()) index = found->second;
    const SpeakerKey key{word->channel, index};
    word_speakers.insert_or_assign(*word->id, key);
    layout.speaker_first_words.emplace(key, *word->id);
  }

  for (const auto& hint : hints) {
    if (hint.type != "user_speaker_assignment" && hint.type != "automatic_speaker_assignment") continue;
    auto value = hint_value_object(hint.value);
    if (!value || !value->is_object()) continue;
    auto human = value->find("human_id");
    if (human == value->end() || !human->is_string() || human->get_ref<const std::string&>().empty()) continue;
    layout.assigned_humans.insert(human->get<std::string>());
    if (auto channel = member_integer(*value, "channel")) {
      layout.assigned_speakers.insert(SpeakerKey{*channel, member_integer(*value, "speaker_index")});
    } else if (auto found = word_speakers.find(hint.word_id); !hint.word_id.empty() && found != word_speakers.end()) {
      layout.assigned_speakers.insert(found->second);
    }
  }
  return layout;
}

std::expected<std::optional<std::string>, std::string> merge_voiceprint_hints(
    std::string_view speaker_hints_json, const TranscriptSpeakerLayout& layout,
    std::span<const VoiceprintHintAssignment> assignments) {
  // Hints the layout could not read hide what is taken already: appending to them would repeat the
  // same hints at every run.
  if (!read_stored_hints(speaker_hints_json)) return std::optional<std::string>{};
  auto hints = json::from_text<nlohmann::json>(speaker_hints_json);
  if (!hints || !hints->is_array()) return std::optional<std::string>{};
  bool appended = false;
  try {
  for (const auto& assignment : assignments) {
    if (layout.assigned_speakers.contains(assignment.key) || layout.assigned_humans.contains(assignment.human_id))
      continue;
    auto first = layout.speaker_first_words.find(assignment.key);
    if (first == layout.speaker_first_words.end()) continue;
    const std::string& word = first->second;
    // Written by hand so that the similarity keeps its shortest double text.
    const std::string human = nlohmann::json(assignment.human_id).dump();
    const std::string value =
        assignment.by_elimination
            ? "{\"human_id\":" + human + ",\"source\":\"elimination\"}"
            : "{\"confidence\":" + similarity_text(assignment.similarity) + ",\"human_id\":" + human +
                  ",\"source\":\"voiceprint\"}";
    hints->push_back({{"id", word + ":automatic_speaker_assignment"},
                      {"type", "automatic_speaker_assignment"},
                      {"value", value},
                      {"word_id", word}});
    appended = true;
  }
  if (!appended) return std::optional<std::string>{};
    return std::optional<std::string>(hints->dump());  // compact; object members in byte order
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace transcription_plugin
