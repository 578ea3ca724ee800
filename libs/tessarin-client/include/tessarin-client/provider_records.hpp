#pragma once
// Records other adapters read: Speechmatics alternatives, stored transcript words, Smallest AI
// utterances, AssemblyAI utterances. Unknown keys are skipped, a repeated key fails, a missing key
// takes the default shown.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace tessarin_client {

struct SpeechmaticsAlternative {
  std::string content;
  double confidence = 1.0;
  std::optional<std::string> speaker;
};
constexpr auto json_schema(json::tag<SpeechmaticsAlternative>) {
  using R = SpeechmaticsAlternative;
  return json::record<R>("SpeechmaticsAlternative", json::field("content", &R::content).or_default(),
                         json::field("confidence", &R::confidence).or_default(), json::field("speaker", &R::speaker));
}

// One entry of a stored transcript's word list.
struct StoredWord {
  std::optional<std::string> id;
  double start_ms = 0;
  double end_ms = 0;
  std::int64_t channel = 0;
  std::optional<std::int64_t> speaker_index;
};
constexpr auto json_schema(json::tag<StoredWord>) {
  using R = StoredWord;
  return json::record<R>("StoredWord", json::field("id", &R::id), json::field("start_ms", &R::start_ms).or_default(),
                         json::field("end_ms", &R::end_ms).or_default(),
                         json::field("channel", &R::channel).or_default(),
                         json::field("speaker_index", &R::speaker_index));
}

struct SmallestSpeaker : std::variant<std::int32_t, std::string> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<SmallestSpeaker>) {
  return json::untagged<SmallestSpeaker>("SmallestSpeaker", json::alternative<std::int32_t>(),
                                         json::alternative<std::string>());
}

struct SmallestBatchUtterance {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<SmallestSpeaker> speaker;
};
constexpr auto json_schema(json::tag<SmallestBatchUtterance>) {
  using R = SmallestBatchUtterance;
  return json::record<R>("SmallestBatchUtterance", json::field("text", &R::text).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("speaker", &R::speaker));
}

// An AssemblyAI utterance. Its words stay JSON values until the AssemblyAI adapter reads them with
// its own word record.
struct Utterance {
  std::string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
  double confidence = 0.0;
  std::optional<std::string> speaker;
  std::vector<nlohmann::json> words;
};
constexpr auto json_schema(json::tag<Utterance>) {
  using R = Utterance;
  return json::record<R>("Utterance", json::field("text", &R::text).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default(), json::field("speaker", &R::speaker),
                         json::field("words", &R::words).or_default());
}

// Mistral's fixed form fields: model (voxtral-mini-2602 unless another is named), response format,
// diarization and segment timestamps.
std::vector<std::pair<std::string, std::string>> mistral_batch_form_fields(const std::optional<std::string>& model);

}  // namespace tessarin_client
