#pragma once
// The messages of Gladia's live socket (`GladiaMessage`, tagged by `type`): transcripts, session,
// speech and recording notices, errors, and `Unknown` for every other tag. The session request
// body is gladia.hpp's session_request_body.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace tessarin_client::gladia {

struct GladiaWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 0;
  bool operator==(const GladiaWord&) const = default;
};
constexpr auto json_schema(json::tag<GladiaWord>) {
  using R = GladiaWord;
  return json::record<R>("GladiaWord", json::field("word", &R::word).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default());
}

// Every member may be left out, also from the end of the array form.
struct Utterance {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> language;
  std::optional<std::int32_t> channel;  // none: channel 0
  std::vector<GladiaWord> words;
  bool operator==(const Utterance&) const = default;
};
constexpr auto json_schema(json::tag<Utterance>) {
  using R = Utterance;
  return json::record<R>("Utterance", json::field("text", &R::text).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("language", &R::language).or_default(),
                         json::field("channel", &R::channel).or_default(), json::field("words", &R::words).or_default());
}

struct TranscriptData {
  std::string id;
  bool is_final = false;  // false: a partial result later frames may replace
  Utterance utterance;
  bool operator==(const TranscriptData&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptData>) {
  using R = TranscriptData;
  return json::record<R>("TranscriptData", json::field("id", &R::id).or_default(),
                         json::field("is_final", &R::is_final).or_default(), json::field("utterance", &R::utterance));
}

// The body of a "transcript" message.
struct TranscriptMessage {
  std::string session_id;
  TranscriptData data;
  bool operator==(const TranscriptMessage&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptMessage>) {
  using R = TranscriptMessage;
  return json::record<R>("TranscriptMessage", json::field("session_id", &R::session_id).or_default(),
                         json::field("data", &R::data));
}

namespace message {

struct StartSession {
  std::string id;
  bool operator==(const StartSession&) const = default;
};
struct EndSession {
  std::string id;
  bool operator==(const EndSession&) const = default;
};
template <class R>
constexpr auto session_notice(std::string_view name) {
  return json::record<R>(name, json::field("id", &R::id));
}
constexpr auto json_schema(json::tag<StartSession>) {
  return session_notice<StartSession>("variant GladiaMessage::StartSession");
}
constexpr auto json_schema(json::tag<EndSession>) {
  return session_notice<EndSession>("variant GladiaMessage::EndSession");
}

struct SpeechStart {
  std::optional<std::string> session_id;
  bool operator==(const SpeechStart&) const = default;
};
struct SpeechEnd {
  std::optional<std::string> session_id;
  bool operator==(const SpeechEnd&) const = default;
};
struct StartRecording {
  std::optional<std::string> session_id;
  bool operator==(const StartRecording&) const = default;
};
struct EndRecording {
  std::optional<std::string> session_id;
  bool operator==(const EndRecording&) const = default;
};
template <class R>
constexpr auto session_event(std::string_view name) {
  return json::record<R>(name, json::field("session_id", &R::session_id));
}
constexpr auto json_schema(json::tag<SpeechStart>) {
  return session_event<SpeechStart>("variant GladiaMessage::SpeechStart");
}
constexpr auto json_schema(json::tag<SpeechEnd>) { return session_event<SpeechEnd>("variant GladiaMessage::SpeechEnd"); }
constexpr auto json_schema(json::tag<StartRecording>) {
  return session_event<StartRecording>("variant GladiaMessage::StartRecording");
}
constexpr auto json_schema(json::tag<EndRecording>) {
  return session_event<EndRecording>("variant GladiaMessage::EndRecording");
}

// Flat; `id` is another spelling of `session_id`, and either given twice is a duplicate
// `session_id`.
struct Error {
  std::string message;
  std::optional<std::int32_t> code;
  std::optional<std::string> session_id;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant GladiaMessage::Error", json::field("message", &Error::message),
                             json::field("code", &Error::code),
                             json::field("session_id", &Error::session_id).alias("id"));
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace message

struct GladiaMessage
    : std::variant<TranscriptMessage, message::StartSession, message::EndSession, message::SpeechStart,
                   message::SpeechEnd, message::StartRecording, message::EndRecording, message::Error,
                   message::Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<GladiaMessage>) {
  namespace m = message;
  return json::internally_tagged<GladiaMessage>(
      "GladiaMessage", "type", json::alternative<TranscriptMessage>("transcript"),
      json::alternative<m::StartSession>("start_session"), json::alternative<m::EndSession>("end_session"),
      json::alternative<m::SpeechStart>("speech_start"), json::alternative<m::SpeechEnd>("speech_end"),
      json::alternative<m::StartRecording>("start_recording"), json::alternative<m::EndRecording>("end_recording"),
      json::alternative<m::Error>("error"), json::catch_all<m::Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<GladiaMessage, json::Error> read_gladia_message(std::string_view text);

}  // namespace tessarin_client::gladia
