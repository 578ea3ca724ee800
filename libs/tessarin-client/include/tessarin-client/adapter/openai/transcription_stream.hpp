#pragma once
// OpenAI's streamed file transcription: the server-sent event payloads ("transcript.text.delta",
// "transcript.text.done") and the records they carry, token log probabilities and the request's
// usage (by tokens or by seconds). The realtime socket's item events carry the same two records.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace tessarin_client::openai {

struct TranscriptionLogprob {
  std::optional<std::string> token;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<double> logprob;
  bool operator==(const TranscriptionLogprob&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionLogprob>) {
  using R = TranscriptionLogprob;
  return json::record<R>("TranscriptionLogprob", json::field("token", &R::token),
                         json::field("bytes", &R::bytes), json::field("logprob", &R::logprob));
}

struct InputTokenDetails {
  std::optional<std::uint64_t> audio_tokens;
  std::optional<std::uint64_t> text_tokens;
  bool operator==(const InputTokenDetails&) const = default;
};
constexpr auto json_schema(json::tag<InputTokenDetails>) {
  using R = InputTokenDetails;
  return json::record<R>("InputTokenDetails", json::field("audio_tokens", &R::audio_tokens),
                         json::field("text_tokens", &R::text_tokens));
}

// The fixed `type` words that tell the two usage records apart.
enum class TokensWord { tokens };
constexpr auto json_schema(json::tag<TokensWord>) {
  return json::string_enum<TokensWord>({{"tokens", TokensWord::tokens}});
}
enum class DurationWord { duration };
constexpr auto json_schema(json::tag<DurationWord>) {
  return json::string_enum<DurationWord>({{"duration", DurationWord::duration}});
}

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  TokensWord type = TokensWord::tokens;
  std::optional<InputTokenDetails> input_token_details;
  bool operator==(const TokenUsage&) const = default;
};
constexpr auto json_schema(json::tag<TokenUsage>) {
  using R = TokenUsage;
  return json::record<R>("TokenUsage", json::field("input_tokens", &R::input_tokens),
                         json::field("output_tokens", &R::output_tokens),
                         json::field("total_tokens", &R::total_tokens), json::field("type", &R::type),
                         json::field("input_token_details", &R::input_token_details));
}

struct DurationUsage {
  double seconds = 0;
  DurationWord type = DurationWord::duration;
  bool operator==(const DurationUsage&) const = default;
};
constexpr auto json_schema(json::tag<DurationUsage>) {
  using R = DurationUsage;
  return json::record<R>("DurationUsage", json::field("seconds", &R::seconds), json::field("type", &R::type));
}

// By tokens when the value reads as TokenUsage, else by seconds; neither fails with "data did not
// match any variant of untagged enum TranscriptionUsage".
struct TranscriptionUsage : std::variant<TokenUsage, DurationUsage> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<TranscriptionUsage>) {
  return json::untagged<TranscriptionUsage>("TranscriptionUsage", json::alternative<TokenUsage>(),
                                            json::alternative<DurationUsage>());
}

struct TextDelta {
  std::string delta;
  std::vector<TranscriptionLogprob> logprobs;
  bool operator==(const TextDelta&) const = default;
};
constexpr auto json_schema(json::tag<TextDelta>) {
  using R = TextDelta;
  return json::record<R>("variant TranscriptionStreamEvent::TextDelta", json::field("delta", &R::delta),
                         json::field("logprobs", &R::logprobs).or_default());
}

struct TextDone {
  std::string text;
  std::vector<TranscriptionLogprob> logprobs;
  std::optional<TranscriptionUsage> usage;
  bool operator==(const TextDone&) const = default;
};
constexpr auto json_schema(json::tag<TextDone>) {
  using R = TextDone;
  return json::record<R>("variant TranscriptionStreamEvent::TextDone", json::field("text", &R::text),
                         json::field("logprobs", &R::logprobs).or_default(), json::field("usage", &R::usage));
}

struct TranscriptionStreamEvent : std::variant<TextDelta, TextDone> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<TranscriptionStreamEvent>) {
  return json::internally_tagged<TranscriptionStreamEvent>("TranscriptionStreamEvent", "type",
                                                           json::alternative<TextDelta>("transcript.text.delta"),
                                                           json::alternative<TextDone>("transcript.text.done"));
}

// One event payload; only white space may follow the value. Errors may quote the payload's text:
// log their kind and the payload's size, never the message.
std::expected<TranscriptionStreamEvent, json::Error> read_transcription_stream_event(std::string_view payload);

}  // namespace tessarin_client::openai
