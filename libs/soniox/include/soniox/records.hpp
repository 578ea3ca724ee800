#pragma once
// The Soniox API's answers: transcription creation, status, transcript and its tokens. Unknown keys
// are skipped, null is absent, a repeated key fails.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace soniox {

struct CreateTranscriptionResponse {
  std::string id;
};
constexpr auto json_schema(json::tag<CreateTranscriptionResponse>) {
  return json::record<CreateTranscriptionResponse>("CreateTranscriptionResponse",
                                                   json::field("id", &CreateTranscriptionResponse::id));
}

struct StatusResponse {
  std::string status;
  std::optional<std::string> error_message;
};
constexpr auto json_schema(json::tag<StatusResponse>) {
  return json::record<StatusResponse>("StatusResponse", json::field("status", &StatusResponse::status),
                                      json::field("error_message", &StatusResponse::error_message));
}

// A speaker label: a number, or a text such as "1" or "spk_2".
struct SpeakerId : std::variant<std::int32_t, std::string> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<SpeakerId>) {
  return json::untagged<SpeakerId>("SpeakerId", json::alternative<std::int32_t>(), json::alternative<std::string>());
}

struct Token {
  std::string text;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<double> confidence;
  std::optional<bool> is_final;
  std::optional<SpeakerId> speaker;
  std::optional<std::string> language;
};
constexpr auto json_schema(json::tag<Token>) {
  return json::record<Token>("Token", json::field("text", &Token::text), json::field("start_ms", &Token::start_ms),
                             json::field("end_ms", &Token::end_ms), json::field("confidence", &Token::confidence),
                             json::field("is_final", &Token::is_final), json::field("speaker", &Token::speaker),
                             json::field("language", &Token::language));
}

struct TranscriptResponse {
  std::string text;
  std::vector<Token> tokens;
};
constexpr auto json_schema(json::tag<TranscriptResponse>) {
  return json::record<TranscriptResponse>("TranscriptResponse", json::field("text", &TranscriptResponse::text),
                                          json::field("tokens", &TranscriptResponse::tokens).or_default());
}

}  // namespace soniox
