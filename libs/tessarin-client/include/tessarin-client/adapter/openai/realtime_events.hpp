#pragma once
// The server events of OpenAI's realtime transcription socket (`ServerEvent`, tagged by `type`):
// session and input-buffer notices, the four transcription item events, errors, and `Unknown` for
// every other tag. Unknown keys are skipped; a known key given twice, missing or of another type
// fails the frame.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/adapter/openai/transcription_stream.hpp"

namespace tessarin_client::openai {

// Only the session's identifier is read; its settings are skipped.
struct SessionInfo {
  std::string id;
  bool operator==(const SessionInfo&) const = default;
};
constexpr auto json_schema(json::tag<SessionInfo>) {
  return json::record<SessionInfo>("SessionInfo", json::field("id", &SessionInfo::id));
}

// Every member optional: {} is a valid error.
struct ErrorInfo {
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> param;
  std::optional<std::string> event_id;
  bool operator==(const ErrorInfo&) const = default;
};
constexpr auto json_schema(json::tag<ErrorInfo>) {
  using R = ErrorInfo;
  return json::record<R>("ErrorInfo", json::field("type", &R::type), json::field("code", &R::code),
                         json::field("message", &R::message), json::field("param", &R::param),
                         json::field("event_id", &R::event_id));
}

namespace server_event {

struct SessionCreated {
  std::string event_id;
  SessionInfo session;
  bool operator==(const SessionCreated&) const = default;
};
struct SessionUpdated {
  std::string event_id;
  SessionInfo session;
  bool operator==(const SessionUpdated&) const = default;
};
template <class R>
constexpr auto session_event(std::string_view name) {
  return json::record<R>(name, json::field("event_id", &R::event_id), json::field("session", &R::session));
}
constexpr auto json_schema(json::tag<SessionCreated>) {
  return session_event<SessionCreated>("variant ServerEvent::SessionCreated");
}
constexpr auto json_schema(json::tag<SessionUpdated>) {
  return session_event<SessionUpdated>("variant ServerEvent::SessionUpdated");
}

struct InputAudioBufferCommitted {
  std::string event_id;
  std::string item_id;
  bool operator==(const InputAudioBufferCommitted&) const = default;
};
constexpr auto json_schema(json::tag<InputAudioBufferCommitted>) {
  using R = InputAudioBufferCommitted;
  return json::record<R>("variant ServerEvent::InputAudioBufferCommitted", json::field("event_id", &R::event_id),
                         json::field("item_id", &R::item_id));
}

struct InputAudioBufferCleared {
  std::string event_id;
  bool operator==(const InputAudioBufferCleared&) const = default;
};
constexpr auto json_schema(json::tag<InputAudioBufferCleared>) {
  using R = InputAudioBufferCleared;
  return json::record<R>("variant ServerEvent::InputAudioBufferCleared", json::field("event_id", &R::event_id));
}

struct InputAudioBufferSpeechStarted {
  std::string event_id;
  std::string item_id;
  std::uint64_t audio_start_ms = 0;
  bool operator==(const InputAudioBufferSpeechStarted&) const = default;
};
constexpr auto json_schema(json::tag<InputAudioBufferSpeechStarted>) {
  using R = InputAudioBufferSpeechStarted;
  return json::record<R>("variant ServerEvent::InputAudioBufferSpeechStarted",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("audio_start_ms", &R::audio_start_ms));
}

struct InputAudioBufferSpeechStopped {
  std::string event_id;
  std::string item_id;
  std::uint64_t audio_end_ms = 0;
  bool operator==(const InputAudioBufferSpeechStopped&) const = default;
};
constexpr auto json_schema(json::tag<InputAudioBufferSpeechStopped>) {
  using R = InputAudioBufferSpeechStopped;
  return json::record<R>("variant ServerEvent::InputAudioBufferSpeechStopped",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("audio_end_ms", &R::audio_end_ms));
}

struct InputAudioBufferTimeoutTriggered {
  std::string event_id;
  std::string item_id;
  std::uint64_t audio_start_ms = 0;
  std::uint64_t audio_end_ms = 0;
  bool operator==(const InputAudioBufferTimeoutTriggered&) const = default;
};
constexpr auto json_schema(json::tag<InputAudioBufferTimeoutTriggered>) {
  using R = InputAudioBufferTimeoutTriggered;
  return json::record<R>("variant ServerEvent::InputAudioBufferTimeoutTriggered",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("audio_start_ms", &R::audio_start_ms),
                         json::field("audio_end_ms", &R::audio_end_ms));
}

struct TranscriptionCompleted {
  std::string event_id;
  std::string item_id;
  std::uint32_t content_index = 0;
  std::string transcript;
  std::optional<TranscriptionUsage> usage;
  std::vector<TranscriptionLogprob> logprobs;
  bool operator==(const TranscriptionCompleted&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionCompleted>) {
  using R = TranscriptionCompleted;
  return json::record<R>("variant ServerEvent::ConversationItemInputAudioTranscriptionCompleted",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("content_index", &R::content_index), json::field("transcript", &R::transcript),
                         json::field("usage", &R::usage), json::field("logprobs", &R::logprobs).or_default());
}

struct TranscriptionDelta {
  std::string event_id;
  std::string item_id;
  std::optional<std::uint32_t> content_index;
  std::string delta;
  std::vector<TranscriptionLogprob> logprobs;
  std::optional<std::string> obfuscation;
  bool operator==(const TranscriptionDelta&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionDelta>) {
  using R = TranscriptionDelta;
  return json::record<R>("variant ServerEvent::ConversationItemInputAudioTranscriptionDelta",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("content_index", &R::content_index), json::field("delta", &R::delta),
                         json::field("logprobs", &R::logprobs).or_default(),
                         json::field("obfuscation", &R::obfuscation));
}

struct TranscriptionSegment {
  std::string event_id;
  std::string item_id;
  std::uint32_t content_index = 0;
  std::string id;
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speaker;
  bool operator==(const TranscriptionSegment&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionSegment>) {
  using R = TranscriptionSegment;
  return json::record<R>("variant ServerEvent::ConversationItemInputAudioTranscriptionSegment",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("content_index", &R::content_index), json::field("id", &R::id),
                         json::field("start", &R::start), json::field("end", &R::end),
                         json::field("text", &R::text), json::field("speaker", &R::speaker));
}

struct TranscriptionFailed {
  std::string event_id;
  std::string item_id;
  std::uint32_t content_index = 0;
  ErrorInfo error;
  bool operator==(const TranscriptionFailed&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionFailed>) {
  using R = TranscriptionFailed;
  return json::record<R>("variant ServerEvent::ConversationItemInputAudioTranscriptionFailed",
                         json::field("event_id", &R::event_id), json::field("item_id", &R::item_id),
                         json::field("content_index", &R::content_index), json::field("error", &R::error));
}

struct Error {
  std::string event_id;
  ErrorInfo error;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant ServerEvent::Error", json::field("event_id", &Error::event_id),
                             json::field("error", &Error::error));
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace server_event

struct ServerEvent
    : std::variant<server_event::SessionCreated, server_event::SessionUpdated,
                   server_event::InputAudioBufferCommitted, server_event::InputAudioBufferCleared,
                   server_event::InputAudioBufferSpeechStarted, server_event::InputAudioBufferSpeechStopped,
                   server_event::InputAudioBufferTimeoutTriggered, server_event::TranscriptionCompleted,
                   server_event::TranscriptionDelta, server_event::TranscriptionSegment,
                   server_event::TranscriptionFailed, server_event::Error, server_event::Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<ServerEvent>) {
  namespace e = server_event;
  return json::internally_tagged<ServerEvent>(
      "ServerEvent", "type", json::alternative<e::SessionCreated>("session.created"),
      json::alternative<e::SessionUpdated>("session.updated"),
      json::alternative<e::InputAudioBufferCommitted>("input_audio_buffer.committed"),
      json::alternative<e::InputAudioBufferCleared>("input_audio_buffer.cleared"),
      json::alternative<e::InputAudioBufferSpeechStarted>("input_audio_buffer.speech_started"),
      json::alternative<e::InputAudioBufferSpeechStopped>("input_audio_buffer.speech_stopped"),
      json::alternative<e::InputAudioBufferTimeoutTriggered>("input_audio_buffer.timeout_triggered"),
      json::alternative<e::TranscriptionCompleted>("conversation.item.input_audio_transcription.completed"),
      json::alternative<e::TranscriptionDelta>("conversation.item.input_audio_transcription.delta"),
      json::alternative<e::TranscriptionSegment>("conversation.item.input_audio_transcription.segment"),
      json::alternative<e::TranscriptionFailed>("conversation.item.input_audio_transcription.failed"),
      json::alternative<e::Error>("error"), json::catch_all<e::Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<ServerEvent, json::Error> read_server_event(std::string_view text);

}  // namespace tessarin_client::openai
