#pragma once
// Progress of one file transcription: BatchStreamEvent goes to the front end (written only);
// BatchSseMessage and InferenceProgress come from a local batch speech server (read only).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_interface {

namespace batch_stream_event {

struct Progress {
  double percentage = 0;  // 0.0 to 1.0
  std::optional<std::string> partial_text;
  bool operator==(const Progress&) const = default;
};
constexpr auto json_schema(json::tag<Progress>) {
  return json::record<Progress>("variant BatchStreamEvent::Progress",
                                json::field("percentage", &Progress::percentage),
                                json::field("partial_text", &Progress::partial_text));
}

struct Segment {
  StreamResponse response;
  double percentage = 0;
  bool operator==(const Segment&) const = default;
};
constexpr auto json_schema(json::tag<Segment>) {
  return json::record<Segment>("variant BatchStreamEvent::Segment",
                               json::field("response", &Segment::response),
                               json::field("percentage", &Segment::percentage));
}

struct Terminal {
  std::string request_id;
  std::string created;
  double duration = 0;
  std::uint32_t channels = 0;
  bool operator==(const Terminal&) const = default;
};
constexpr auto json_schema(json::tag<Terminal>) {
  return json::record<Terminal>(
      "variant BatchStreamEvent::Terminal", json::field("request_id", &Terminal::request_id),
      json::field("created", &Terminal::created), json::field("duration", &Terminal::duration),
      json::field("channels", &Terminal::channels));
}

struct Result {
  BatchResponse response;
  bool operator==(const Result&) const = default;
};
constexpr auto json_schema(json::tag<Result>) {
  return json::record<Result>("variant BatchStreamEvent::Result",
                              json::field("response", &Result::response));
}

struct Error {
  std::optional<std::int32_t> error_code;
  std::string error_message;
  std::string provider;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant BatchStreamEvent::Error",
                             json::field("error_code", &Error::error_code),
                             json::field("error_message", &Error::error_message),
                             json::field("provider", &Error::provider));
}

}  // namespace batch_stream_event

struct BatchStreamEvent
    : std::variant<batch_stream_event::Progress, batch_stream_event::Segment,
                   batch_stream_event::Terminal, batch_stream_event::Result,
                   batch_stream_event::Error> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<BatchStreamEvent>) {
  namespace e = batch_stream_event;
  return json::internally_tagged<BatchStreamEvent>(
      "BatchStreamEvent", "type", json::alternative<e::Progress>("progress"),
      json::alternative<e::Segment>("segment"), json::alternative<e::Terminal>("terminal"),
      json::alternative<e::Result>("result"), json::alternative<e::Error>("error"));
}

enum class InferencePhase { transcribing, prefill, decoding };
constexpr auto json_schema(json::tag<InferencePhase>) {
  using enum InferencePhase;
  return json::string_enum<InferencePhase>(
      {{"transcribing", transcribing}, {"prefill", prefill}, {"decoding", decoding}});
}

struct InferenceProgress {
  double percentage = 0;
  std::optional<std::string> partial_text;
  InferencePhase phase{};
  bool operator==(const InferenceProgress&) const = default;
};
constexpr auto json_schema(json::tag<InferenceProgress>) {
  return json::record<InferenceProgress>(
      "InferenceProgress", json::field("percentage", &InferenceProgress::percentage),
      json::field("partial_text", &InferenceProgress::partial_text),
      json::field("phase", &InferenceProgress::phase));
}

namespace batch_sse {

struct Progress {
  InferenceProgress progress;
  bool operator==(const Progress&) const = default;
};
constexpr auto json_schema(json::tag<Progress>) {
  return json::record<Progress>("variant BatchSseMessage::Progress",
                                json::field("progress", &Progress::progress));
}

struct Segment {
  StreamResponse response;
  bool operator==(const Segment&) const = default;
};
constexpr auto json_schema(json::tag<Segment>) {
  return json::record<Segment>("variant BatchSseMessage::Segment",
                               json::field("response", &Segment::response));
}

struct Result {
  BatchResponse response;
  bool operator==(const Result&) const = default;
};
constexpr auto json_schema(json::tag<Result>) {
  return json::record<Result>("variant BatchSseMessage::Result",
                              json::field("response", &Result::response));
}

struct Error {
  std::string error;
  std::string detail;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant BatchSseMessage::Error", json::field("error", &Error::error),
                             json::field("detail", &Error::detail));
}

}  // namespace batch_sse

struct BatchSseMessage : std::variant<batch_sse::Progress, batch_sse::Segment, batch_sse::Result,
                                      batch_sse::Error> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<BatchSseMessage>) {
  namespace m = batch_sse;
  return json::internally_tagged<BatchSseMessage>(
      "BatchSseMessage", "type", json::alternative<m::Progress>("progress"),
      json::alternative<m::Segment>("segment"), json::alternative<m::Result>("result"),
      json::alternative<m::Error>("error"));
}

}  // namespace tessarin_interface
