#pragma once
// Fireworks' transcription records: the streaming messages (text, words, segments, a checkpoint
// answer or an error) and the file transcription answer. A word without "is_final" is final.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tessarin_client::fireworks {

struct FireworksWord {
  std::string word;
  std::optional<double> start;
  std::optional<double> end;
  std::optional<double> probability;
  bool is_final = true;  // absent is final; null is not accepted
  std::optional<std::string> language;
  bool operator==(const FireworksWord&) const = default;
};
constexpr auto json_schema(json::tag<FireworksWord>) {
  using R = FireworksWord;
  return json::record<R>("FireworksWord", json::field("word", &R::word), json::field("start", &R::start).or_default(),
                         json::field("end", &R::end).or_default(),
                         json::field("probability", &R::probability).or_default(),
                         json::field("is_final", &R::is_final).or_default(),
                         json::field("language", &R::language).or_default());
}

struct Segment {
  std::string id;
  std::string text;
  std::optional<double> start;
  std::optional<double> end;
  std::vector<FireworksWord> words;
  bool operator==(const Segment&) const = default;
};
constexpr auto json_schema(json::tag<Segment>) {
  using R = Segment;
  return json::record<R>("Segment", json::field("id", &R::id), json::field("text", &R::text),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("words", &R::words).or_default());
}

struct FireworksError {
  std::string message;
  std::optional<std::string> code;
  bool operator==(const FireworksError&) const = default;
};
constexpr auto json_schema(json::tag<FireworksError>) {
  return json::record<FireworksError>("FireworksError", json::field("message", &FireworksError::message).or_default(),
                                      json::field("code", &FireworksError::code).or_default());
}

struct FireworksMessage {
  std::string text;
  std::vector<FireworksWord> words;
  std::vector<Segment> segments;
  std::optional<std::string> checkpoint_id;
  std::optional<FireworksError> error;
  bool operator==(const FireworksMessage&) const = default;
};
constexpr auto json_schema(json::tag<FireworksMessage>) {
  using R = FireworksMessage;
  return json::record<R>("FireworksMessage", json::field("text", &R::text).or_default(),
                         json::field("words", &R::words).or_default(), json::field("segments", &R::segments).or_default(),
                         json::field("checkpoint_id", &R::checkpoint_id).or_default(),
                         json::field("error", &R::error).or_default());
}

struct FireworksBatchWord {
  std::string word;
  double start = 0;
  double end = 0;
  bool operator==(const FireworksBatchWord&) const = default;
};
constexpr auto json_schema(json::tag<FireworksBatchWord>) {
  using R = FireworksBatchWord;
  return json::record<R>("FireworksBatchWord", json::field("word", &R::word), json::field("start", &R::start),
                         json::field("end", &R::end));
}

struct FireworksBatchResponse {
  std::string text;
  std::optional<std::vector<FireworksBatchWord>> words;  // null or absent: none
  bool operator==(const FireworksBatchResponse&) const = default;
};
constexpr auto json_schema(json::tag<FireworksBatchResponse>) {
  using R = FireworksBatchResponse;
  return json::record<R>("FireworksBatchResponse", json::field("text", &R::text), json::field("words", &R::words));
}

// One text frame or body; only white space may follow the value. Errors may quote its text.
std::expected<FireworksMessage, json::Error> decode_fireworks_message(std::string_view text);
std::expected<FireworksBatchResponse, json::Error> decode_fireworks_batch_response(std::string_view body);

}  // namespace tessarin_client::fireworks
