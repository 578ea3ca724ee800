#pragma once
// Records other adapters read: Speechmatics alternatives, stored transcript words and speaker hints, Smallest AI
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

// One speaker hint of a stored transcript's hint list: every member optional; `value` any JSON
// value (null when missing), `word_id` and `type` texts (null fails the list).
struct StoredHint {
  std::string word_id;
  std::string type;
  nlohmann::json value;
  bool operator==(const StoredHint&) const = default;
};
constexpr auto json_schema(json::tag<StoredHint>) {
  using R = StoredHint;
  return json::record<R>("StoredHint", json::field("word_id", &R::word_id).or_default(),
                         json::field("type", &R::type).or_default(), json::field("value", &R::value).or_default());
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

// AssemblyAI's transcript job as its create and poll answers give it: a word (text, times in
// milliseconds and confidence required), an utterance (every member defaulted; null only for the
// speaker), and the job (`id` and `status` required, the rest none when absent or null). Not the live
// result of tessarin_interface's `TranscriptResponse`.
struct AssemblyAIBatchWord {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double confidence = 0.0;
  std::optional<std::string> speaker;
  std::optional<std::string> channel;  // counted from 1, as text
  bool operator==(const AssemblyAIBatchWord&) const = default;
};
constexpr auto json_schema(json::tag<AssemblyAIBatchWord>) {
  using R = AssemblyAIBatchWord;
  return json::record<R>("AssemblyAIBatchWord", json::field("text", &R::text), json::field("start", &R::start),
                         json::field("end", &R::end), json::field("confidence", &R::confidence),
                         json::field("speaker", &R::speaker), json::field("channel", &R::channel));
}

struct Utterance {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double confidence = 0.0;
  std::optional<std::string> speaker;
  std::vector<AssemblyAIBatchWord> words;
  bool operator==(const Utterance&) const = default;
};
constexpr auto json_schema(json::tag<Utterance>) {
  using R = Utterance;
  return json::record<R>("Utterance", json::field("text", &R::text).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default(), json::field("speaker", &R::speaker),
                         json::field("words", &R::words).or_default());
}

struct TranscriptResponse {
  std::string id;
  std::string status;  // the adapter acts on "completed" and "error"
  std::optional<std::string> text;
  std::optional<std::vector<AssemblyAIBatchWord>> words;
  std::optional<std::vector<Utterance>> utterances;
  std::optional<double> confidence;
  std::optional<std::uint64_t> audio_duration;
  std::optional<std::uint32_t> audio_channels;
  std::optional<std::string> error;
};
constexpr auto json_schema(json::tag<TranscriptResponse>) {
  using R = TranscriptResponse;
  return json::record<R>("TranscriptResponse", json::field("id", &R::id), json::field("status", &R::status),
                         json::field("text", &R::text), json::field("words", &R::words),
                         json::field("utterances", &R::utterances), json::field("confidence", &R::confidence),
                         json::field("audio_duration", &R::audio_duration),
                         json::field("audio_channels", &R::audio_channels), json::field("error", &R::error));
}

// Google Cloud speech recognition: one hypothesis of a result and its words. Times stay the service's
// duration text ("1.300s"); the adapter converts them. A speaker tag is a plain unsigned integer.
struct GoogleCloudWord {
  std::string word;
  std::string start_time;
  std::string end_time;
  double confidence = 0.0;
  std::optional<std::uint64_t> speaker_tag;
  bool operator==(const GoogleCloudWord&) const = default;
};
constexpr auto json_schema(json::tag<GoogleCloudWord>) {
  using R = GoogleCloudWord;
  return json::record<R>("GoogleCloudWord", json::field("word", &R::word),
                         json::field("startTime", &R::start_time).or_default(),
                         json::field("endTime", &R::end_time).or_default(),
                         json::field("confidence", &R::confidence).or_default(),
                         json::field("speakerTag", &R::speaker_tag));
}

struct GoogleCloudAlternative {
  std::string transcript;
  double confidence = 0.0;
  std::vector<GoogleCloudWord> words;
  bool operator==(const GoogleCloudAlternative&) const = default;
};
constexpr auto json_schema(json::tag<GoogleCloudAlternative>) {
  using R = GoogleCloudAlternative;
  return json::record<R>("GoogleCloudAlternative", json::field("transcript", &R::transcript).or_default(),
                         json::field("confidence", &R::confidence).or_default(),
                         json::field("words", &R::words).or_default());
}

// The state of one Rev AI transcription job ("transcribed", "failed", anything else: still running);
// `failure` is also read from "failure_detail".
struct RevJob {
  std::string id;
  std::string status;
  std::optional<std::string> failure;
  bool operator==(const RevJob&) const = default;
};
constexpr auto json_schema(json::tag<RevJob>) {
  using R = RevJob;
  return json::record<R>("RevJob", json::field("id", &R::id), json::field("status", &R::status).or_default(),
                         json::field("failure", &R::failure).alias("failure_detail"));
}

// Mistral's fixed form fields: model (voxtral-mini-2602 unless another is named), response format,
// diarization and segment timestamps.
std::vector<std::pair<std::string, std::string>> mistral_batch_form_fields(const std::optional<std::string>& model);

}  // namespace tessarin_client
