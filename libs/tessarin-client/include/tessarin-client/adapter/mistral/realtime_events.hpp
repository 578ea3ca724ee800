#pragma once
// The events of Mistral's realtime transcription socket (`MistralEvent`, tagged by `type`): session
// notices, the audio's language, text deltas, timed segments, the end, errors, and `Unknown` for
// every other tag.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"

namespace tessarin_client::mistral {

// Mistral's own session record (OpenAI's has a single `id`).
struct SessionInfo {
  std::optional<std::string> request_id;
  std::optional<std::string> model;
  bool operator==(const SessionInfo&) const = default;
};
constexpr auto json_schema(json::tag<SessionInfo>) {
  return json::record<SessionInfo>("SessionInfo", json::field("request_id", &SessionInfo::request_id),
                                   json::field("model", &SessionInfo::model));
}

struct MistralError {
  std::string message;
  std::int32_t code = 0;
  bool operator==(const MistralError&) const = default;
};
constexpr auto json_schema(json::tag<MistralError>) {
  return json::record<MistralError>("MistralError", json::field("message", &MistralError::message),
                                    json::field("code", &MistralError::code));
}

namespace event {

struct SessionCreated {
  SessionInfo session;
  bool operator==(const SessionCreated&) const = default;
};
struct SessionUpdated {
  SessionInfo session;
  bool operator==(const SessionUpdated&) const = default;
};
template <class R>
constexpr auto session_event(std::string_view name) {
  return json::record<R>(name, json::field("session", &R::session));
}
constexpr auto json_schema(json::tag<SessionCreated>) {
  return session_event<SessionCreated>("variant MistralEvent::SessionCreated");
}
constexpr auto json_schema(json::tag<SessionUpdated>) {
  return session_event<SessionUpdated>("variant MistralEvent::SessionUpdated");
}

struct TranscriptionLanguage {
  std::string audio_language;
  bool operator==(const TranscriptionLanguage&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionLanguage>) {
  return json::record<TranscriptionLanguage>("variant MistralEvent::TranscriptionLanguage",
                                             json::field("audio_language", &TranscriptionLanguage::audio_language));
}

struct TranscriptionTextDelta {
  std::string text;
  bool operator==(const TranscriptionTextDelta&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionTextDelta>) {
  return json::record<TranscriptionTextDelta>("variant MistralEvent::TranscriptionTextDelta",
                                              json::field("text", &TranscriptionTextDelta::text));
}

// Times in seconds of audio.
struct TranscriptionSegment {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> speaker_id;
  bool operator==(const TranscriptionSegment&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionSegment>) {
  using R = TranscriptionSegment;
  return json::record<R>("variant MistralEvent::TranscriptionSegment", json::field("text", &R::text),
                         json::field("start", &R::start), json::field("end", &R::end),
                         json::field("speaker_id", &R::speaker_id));
}

struct TranscriptionDone {
  std::optional<std::string> model;
  std::optional<std::string> text;
  bool operator==(const TranscriptionDone&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionDone>) {
  using R = TranscriptionDone;
  return json::record<R>("variant MistralEvent::TranscriptionDone", json::field("model", &R::model),
                         json::field("text", &R::text));
}

struct Error {
  MistralError error;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant MistralEvent::Error", json::field("error", &Error::error));
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace event

struct MistralEvent
    : std::variant<event::SessionCreated, event::SessionUpdated, event::TranscriptionLanguage,
                   event::TranscriptionTextDelta, event::TranscriptionSegment, event::TranscriptionDone,
                   event::Error, event::Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<MistralEvent>) {
  namespace e = event;
  return json::internally_tagged<MistralEvent>(
      "MistralEvent", "type", json::alternative<e::SessionCreated>("session.created"),
      json::alternative<e::SessionUpdated>("session.updated"),
      json::alternative<e::TranscriptionLanguage>("transcription.language"),
      json::alternative<e::TranscriptionTextDelta>("transcription.text.delta"),
      json::alternative<e::TranscriptionSegment>("transcription.segment"),
      json::alternative<e::TranscriptionDone>("transcription.done"), json::alternative<e::Error>("error"),
      json::catch_all<e::Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<MistralEvent, json::Error> read_mistral_event(std::string_view text);

}  // namespace tessarin_client::mistral
