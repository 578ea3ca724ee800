#pragma once
// AssemblyAI's streaming messages (`AssemblyAIMessage`, tagged by `type`): the session's beginning,
// a transcript turn, the termination with its totals, an error, and `Unknown` for every other tag.
// Turning a turn into a live result is the adapter's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace tessarin_client::assemblyai {

// Times in milliseconds.
struct AssemblyAIWord {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double confidence = 0;
  bool word_is_final = false;
  bool operator==(const AssemblyAIWord&) const = default;
};
constexpr auto json_schema(json::tag<AssemblyAIWord>) {
  using R = AssemblyAIWord;
  return json::record<R>("AssemblyAIWord", json::field("text", &R::text), json::field("start", &R::start).or_default(),
                         json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default(),
                         json::field("word_is_final", &R::word_is_final).or_default());
}

// The body of a "Turn" message; every member may be left out, also from the end of the array form.
struct TurnMessage {
  std::uint32_t turn_order = 0;
  bool turn_is_formatted = false;
  bool end_of_turn = false;
  std::string transcript;
  std::optional<std::string> speaker_label;
  std::optional<std::string> utterance;
  std::optional<std::string> language_code;
  std::optional<double> language_confidence;
  double end_of_turn_confidence = 0;
  std::vector<AssemblyAIWord> words;
  bool operator==(const TurnMessage&) const = default;
};
constexpr auto json_schema(json::tag<TurnMessage>) {
  using R = TurnMessage;
  return json::record<R>("TurnMessage", json::field("turn_order", &R::turn_order).or_default(),
                         json::field("turn_is_formatted", &R::turn_is_formatted).or_default(),
                         json::field("end_of_turn", &R::end_of_turn).or_default(),
                         json::field("transcript", &R::transcript).or_default(),
                         json::field("speaker_label", &R::speaker_label).or_default(),
                         json::field("utterance", &R::utterance).or_default(),
                         json::field("language_code", &R::language_code).or_default(),
                         json::field("language_confidence", &R::language_confidence).or_default(),
                         json::field("end_of_turn_confidence", &R::end_of_turn_confidence).or_default(),
                         json::field("words", &R::words).or_default());
}

struct Begin {
  std::string id;
  std::uint64_t expires_at = 0;  // the provider's integer time stamp, as received
  bool operator==(const Begin&) const = default;
};
constexpr auto json_schema(json::tag<Begin>) {
  return json::record<Begin>("variant AssemblyAIMessage::Begin", json::field("id", &Begin::id),
                             json::field("expires_at", &Begin::expires_at));
}

struct Termination {
  std::uint64_t audio_duration_seconds = 0;
  std::uint64_t session_duration_seconds = 0;
  bool operator==(const Termination&) const = default;
};
constexpr auto json_schema(json::tag<Termination>) {
  using R = Termination;
  return json::record<R>("variant AssemblyAIMessage::Termination",
                         json::field("audio_duration_seconds", &R::audio_duration_seconds),
                         json::field("session_duration_seconds", &R::session_duration_seconds));
}

struct Error {
  std::string error;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant AssemblyAIMessage::Error", json::field("error", &Error::error));
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

struct AssemblyAIMessage : std::variant<Begin, TurnMessage, Termination, Error, Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<AssemblyAIMessage>) {
  return json::internally_tagged<AssemblyAIMessage>(
      "AssemblyAIMessage", "type", json::alternative<Begin>("Begin"), json::alternative<TurnMessage>("Turn"),
      json::alternative<Termination>("Termination"), json::alternative<Error>("Error"),
      json::catch_all<Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<AssemblyAIMessage, json::Error> read_assemblyai_message(std::string_view text);

}  // namespace tessarin_client::assemblyai
