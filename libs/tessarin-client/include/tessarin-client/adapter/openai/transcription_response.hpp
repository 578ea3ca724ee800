#pragma once
// OpenAI's file transcription answer (`CreateTranscriptionResponse`, untagged: diarized, verbose,
// plain, tried in that order) and its conversion into one-channel batch responses, with the
// metadata that says where the word times came from.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/adapter/openai/transcription_stream.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client::openai {

enum class TranscribeTask { transcribe };
constexpr auto json_schema(json::tag<TranscribeTask>) {
  return json::string_enum<TranscribeTask>({{"transcribe", TranscribeTask::transcribe}});
}
enum class DiarizedSegmentType { segment };
constexpr auto json_schema(json::tag<DiarizedSegmentType>) {
  return json::string_enum<DiarizedSegmentType>({{"transcript.text.segment", DiarizedSegmentType::segment}});
}

struct TranscriptionSegment {
  std::uint64_t id = 0;
  double avg_logprob = 0;
  double compression_ratio = 0;
  double end = 0;
  double no_speech_prob = 0;
  std::uint64_t seek = 0;
  double start = 0;
  float temperature = 0;
  std::string text;
  std::vector<std::uint64_t> tokens;
  bool operator==(const TranscriptionSegment&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionSegment>) {
  using R = TranscriptionSegment;
  return json::record<R>("TranscriptionSegment", json::field("id", &R::id), json::field("avg_logprob", &R::avg_logprob),
                         json::field("compression_ratio", &R::compression_ratio), json::field("end", &R::end),
                         json::field("no_speech_prob", &R::no_speech_prob), json::field("seek", &R::seek),
                         json::field("start", &R::start), json::field("temperature", &R::temperature),
                         json::field("text", &R::text), json::field("tokens", &R::tokens));
}

struct TranscriptionDiarizedSegment {
  std::string id;
  double end = 0;
  std::string speaker;
  double start = 0;
  std::string text;
  DiarizedSegmentType type = DiarizedSegmentType::segment;
  bool operator==(const TranscriptionDiarizedSegment&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionDiarizedSegment>) {
  using R = TranscriptionDiarizedSegment;
  return json::record<R>("TranscriptionDiarizedSegment", json::field("id", &R::id), json::field("end", &R::end),
                         json::field("speaker", &R::speaker), json::field("start", &R::start),
                         json::field("text", &R::text), json::field("type", &R::type));
}

struct TranscriptionWord {
  std::string word;
  double start = 0;
  double end = 0;
  bool operator==(const TranscriptionWord&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionWord>) {
  using R = TranscriptionWord;
  return json::record<R>("TranscriptionWord", json::field("word", &R::word), json::field("start", &R::start),
                         json::field("end", &R::end));
}

struct TranscriptionDiarizedResponse {
  double duration = 0;
  std::vector<TranscriptionDiarizedSegment> segments;
  TranscribeTask task = TranscribeTask::transcribe;
  std::string text;
  std::optional<TranscriptionUsage> usage;
  bool operator==(const TranscriptionDiarizedResponse&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionDiarizedResponse>) {
  using R = TranscriptionDiarizedResponse;
  return json::record<R>("TranscriptionDiarizedResponse", json::field("duration", &R::duration),
                         json::field("segments", &R::segments), json::field("task", &R::task),
                         json::field("text", &R::text), json::field("usage", &R::usage));
}

struct TranscriptionVerboseResponse {
  double duration = 0;
  std::string language;
  std::string text;
  std::vector<TranscriptionSegment> segments;
  std::optional<DurationUsage> usage;
  std::vector<TranscriptionWord> words;
  std::optional<TranscribeTask> task;
  bool operator==(const TranscriptionVerboseResponse&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionVerboseResponse>) {
  using R = TranscriptionVerboseResponse;
  return json::record<R>("TranscriptionVerboseResponse", json::field("duration", &R::duration),
                         json::field("language", &R::language), json::field("text", &R::text),
                         json::field("segments", &R::segments).or_default(), json::field("usage", &R::usage),
                         json::field("words", &R::words).or_default(), json::field("task", &R::task).or_default());
}

struct TranscriptionResponse {
  std::string text;
  std::vector<TranscriptionLogprob> logprobs;
  std::optional<TranscriptionUsage> usage;
  bool operator==(const TranscriptionResponse&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionResponse>) {
  using R = TranscriptionResponse;
  return json::record<R>("TranscriptionResponse", json::field("text", &R::text),
                         json::field("logprobs", &R::logprobs).or_default(), json::field("usage", &R::usage));
}

struct CreateTranscriptionResponse
    : std::variant<TranscriptionDiarizedResponse, TranscriptionVerboseResponse, TranscriptionResponse> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<CreateTranscriptionResponse>) {
  return json::untagged<CreateTranscriptionResponse>(
      "CreateTranscriptionResponse", json::alternative<TranscriptionDiarizedResponse>(),
      json::alternative<TranscriptionVerboseResponse>(), json::alternative<TranscriptionResponse>());
}

// One answer body; only white space may follow the value.
std::expected<CreateTranscriptionResponse, json::Error> read_create_transcription_response(std::string_view body);

// Null members written as null, members in declaration order.
nlohmann::json transcription_usage_to_json(const TranscriptionUsage& usage);

// One channel, one alternative of confidence 1.0.
tessarin_interface::BatchResponse batch_response_single_channel(std::string transcript,
                                                                std::vector<tessarin_interface::BatchWord> words,
                                                                nlohmann::json metadata);
// Text without timings: "usage" when given, "duration" from a positive finite duration usage,
// "timing_source" "synthetic_text".
tessarin_interface::BatchResponse openai_text_batch_response(std::string_view text,
                                                             const std::optional<TranscriptionUsage>& usage);
tessarin_interface::BatchResponse openai_transcription_to_batch_response(CreateTranscriptionResponse response);

}  // namespace tessarin_client::openai
