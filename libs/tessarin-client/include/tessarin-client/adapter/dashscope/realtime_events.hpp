#pragma once
// DashScope's realtime speech-to-text events (`DashScopeEvent`, tagged by `type`). Kind names and
// tags follow OpenAI's realtime events, with smaller bodies: no event ids or audio times, interim
// text as a kind of its own, and a two-field error. Every other tag is `Unknown`. The task
// protocol's frames are dashscope_task.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"
#include "tessarin-client/adapter/openai/realtime_events.hpp"

namespace tessarin_client::dashscope {

using openai::SessionInfo;

// Both members default to empty text: {} is a valid error.
struct DashScopeError {
  std::string type;
  std::string message;
  bool operator==(const DashScopeError&) const = default;
};
constexpr auto json_schema(json::tag<DashScopeError>) {
  return json::record<DashScopeError>("DashScopeError", json::field("type", &DashScopeError::type).or_default(),
                                      json::field("message", &DashScopeError::message).or_default());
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
  return session_event<SessionCreated>("variant DashScopeEvent::SessionCreated");
}
constexpr auto json_schema(json::tag<SessionUpdated>) {
  return session_event<SessionUpdated>("variant DashScopeEvent::SessionUpdated");
}

struct InputAudioBufferCommitted {
  std::string item_id;
  bool operator==(const InputAudioBufferCommitted&) const = default;
};
struct InputAudioBufferSpeechStarted {
  std::string item_id;
  bool operator==(const InputAudioBufferSpeechStarted&) const = default;
};
struct InputAudioBufferSpeechStopped {
  std::string item_id;
  bool operator==(const InputAudioBufferSpeechStopped&) const = default;
};
template <class R>
constexpr auto item_event(std::string_view name) {
  return json::record<R>(name, json::field("item_id", &R::item_id));
}
constexpr auto json_schema(json::tag<InputAudioBufferCommitted>) {
  return item_event<InputAudioBufferCommitted>("variant DashScopeEvent::InputAudioBufferCommitted");
}
constexpr auto json_schema(json::tag<InputAudioBufferSpeechStarted>) {
  return item_event<InputAudioBufferSpeechStarted>("variant DashScopeEvent::InputAudioBufferSpeechStarted");
}
constexpr auto json_schema(json::tag<InputAudioBufferSpeechStopped>) {
  return item_event<InputAudioBufferSpeechStopped>("variant DashScopeEvent::InputAudioBufferSpeechStopped");
}

struct InputAudioBufferCleared {
  bool operator==(const InputAudioBufferCleared&) const = default;
};

struct TranscriptionCompleted {
  std::string item_id;
  std::optional<std::uint32_t> content_index;
  std::string transcript;  // final text
  bool operator==(const TranscriptionCompleted&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionCompleted>) {
  using R = TranscriptionCompleted;
  return json::record<R>("variant DashScopeEvent::ConversationItemInputAudioTranscriptionCompleted",
                         json::field("item_id", &R::item_id), json::field("content_index", &R::content_index),
                         json::field("transcript", &R::transcript));
}

struct TranscriptionText {
  std::string item_id;
  std::optional<std::uint32_t> content_index;
  std::string text;  // interim text
  bool operator==(const TranscriptionText&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionText>) {
  using R = TranscriptionText;
  return json::record<R>("variant DashScopeEvent::ConversationItemInputAudioTranscriptionText",
                         json::field("item_id", &R::item_id), json::field("content_index", &R::content_index),
                         json::field("text", &R::text));
}

struct TranscriptionFailed {
  std::string item_id;
  std::optional<std::uint32_t> content_index;
  DashScopeError error;
  bool operator==(const TranscriptionFailed&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionFailed>) {
  using R = TranscriptionFailed;
  return json::record<R>("variant DashScopeEvent::ConversationItemInputAudioTranscriptionFailed",
                         json::field("item_id", &R::item_id), json::field("content_index", &R::content_index),
                         json::field("error", &R::error));
}

struct Error {
  DashScopeError error;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant DashScopeEvent::Error", json::field("error", &Error::error));
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace event

struct DashScopeEvent
    : std::variant<event::SessionCreated, event::SessionUpdated, event::InputAudioBufferCommitted,
                   event::InputAudioBufferCleared, event::InputAudioBufferSpeechStarted,
                   event::InputAudioBufferSpeechStopped, event::TranscriptionCompleted, event::TranscriptionText,
                   event::TranscriptionFailed, event::Error, event::Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<DashScopeEvent>) {
  namespace e = event;
  return json::internally_tagged<DashScopeEvent>(
      "DashScopeEvent", "type", json::alternative<e::SessionCreated>("session.created"),
      json::alternative<e::SessionUpdated>("session.updated"),
      json::alternative<e::InputAudioBufferCommitted>("input_audio_buffer.committed"),
      json::unit<e::InputAudioBufferCleared>("input_audio_buffer.cleared"),
      json::alternative<e::InputAudioBufferSpeechStarted>("input_audio_buffer.speech_started"),
      json::alternative<e::InputAudioBufferSpeechStopped>("input_audio_buffer.speech_stopped"),
      json::alternative<e::TranscriptionCompleted>("conversation.item.input_audio_transcription.completed"),
      json::alternative<e::TranscriptionText>("conversation.item.input_audio_transcription.text"),
      json::alternative<e::TranscriptionFailed>("conversation.item.input_audio_transcription.failed"),
      json::alternative<e::Error>("error"), json::catch_all<e::Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<DashScopeEvent, json::Error> read_dashscope_event(std::string_view text);

}  // namespace tessarin_client::dashscope
