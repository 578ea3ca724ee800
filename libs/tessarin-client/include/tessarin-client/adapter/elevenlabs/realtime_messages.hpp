#pragma once
// The messages of ElevenLabs' realtime speech-to-text socket (`ElevenLabsMessage`, tagged by
// `message_type`): the session's start, partial and committed transcripts (with timed entries or
// without), errors, and `Unknown` for every other tag. Nearly every key has a default.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace tessarin_client::elevenlabs {

// One timed entry of a committed transcript: a word, spacing or another `type`, kept as given.
struct ElevenLabsWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> type;
  std::optional<std::string> speaker_id;
  bool operator==(const ElevenLabsWord&) const = default;
};
constexpr auto json_schema(json::tag<ElevenLabsWord>) {
  using R = ElevenLabsWord;
  return json::record<R>("ElevenLabsWord", json::field("text", &R::text).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("type", &R::type).or_default(),
                         json::field("speaker_id", &R::speaker_id).or_default());
}

namespace message {

struct SessionStarted {
  std::string session_id;
  std::optional<nlohmann::json> config;  // as the service reports it
  bool operator==(const SessionStarted&) const = default;
};
constexpr auto json_schema(json::tag<SessionStarted>) {
  using R = SessionStarted;
  return json::record<R>("variant ElevenLabsMessage::SessionStarted", json::field("session_id", &R::session_id),
                         json::field("config", &R::config));
}

struct PartialTranscript {
  std::string text;
  bool operator==(const PartialTranscript&) const = default;
};
struct CommittedTranscript {
  std::string text;
  bool operator==(const CommittedTranscript&) const = default;
};
template <class R>
constexpr auto transcript_text(std::string_view name) {
  return json::record<R>(name, json::field("text", &R::text).or_default());
}
constexpr auto json_schema(json::tag<PartialTranscript>) {
  return transcript_text<PartialTranscript>("variant ElevenLabsMessage::PartialTranscript");
}
constexpr auto json_schema(json::tag<CommittedTranscript>) {
  return transcript_text<CommittedTranscript>("variant ElevenLabsMessage::CommittedTranscript");
}

struct CommittedTranscriptWithTimestamps {
  std::string text;
  std::vector<ElevenLabsWord> words;  // in the service's order
  bool operator==(const CommittedTranscriptWithTimestamps&) const = default;
};
constexpr auto json_schema(json::tag<CommittedTranscriptWithTimestamps>) {
  using R = CommittedTranscriptWithTimestamps;
  return json::record<R>("variant ElevenLabsMessage::CommittedTranscriptWithTimestamps",
                         json::field("text", &R::text).or_default(), json::field("words", &R::words).or_default());
}

struct Error {
  std::string type;
  std::string message;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant ElevenLabsMessage::Error", json::field("type", &Error::type).or_default(),
                             json::field("message", &Error::message).or_default());
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace message

struct ElevenLabsMessage
    : std::variant<message::SessionStarted, message::PartialTranscript, message::CommittedTranscript,
                   message::CommittedTranscriptWithTimestamps, message::Error, message::Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<ElevenLabsMessage>) {
  namespace m = message;
  return json::internally_tagged<ElevenLabsMessage>(
      "ElevenLabsMessage", "message_type", json::alternative<m::SessionStarted>("session_started"),
      json::alternative<m::PartialTranscript>("partial_transcript"),
      json::alternative<m::CommittedTranscript>("committed_transcript"),
      json::alternative<m::CommittedTranscriptWithTimestamps>("committed_transcript_with_timestamps"),
      json::alternative<m::Error>("error"), json::catch_all<m::Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<ElevenLabsMessage, json::Error> read_elevenlabs_message(std::string_view text);

}  // namespace tessarin_client::elevenlabs
