#pragma once
// The events of the Meta realtime speech-to-text socket (`Event`, tagged by `type`): interim text,
// speech turns (start, end, completion with the final text), speaker labels, errors, and `Unknown`
// for every other tag. Every key of a listed kind is required.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace tessarin_client::meta {

namespace event {

struct Transcript {
  std::string transcript;
  std::uint64_t audioProcessedMs = 0;
  bool operator==(const Transcript&) const = default;
};
constexpr auto json_schema(json::tag<Transcript>) {
  return json::record<Transcript>("variant Event::Transcript", json::field("transcript", &Transcript::transcript),
                                  json::field("audioProcessedMs", &Transcript::audioProcessedMs));
}

// `turnId` is any JSON value, kept as given; null is a value, not a missing key.
struct SpeechStart {
  nlohmann::json turnId;
  std::uint64_t audioProcessedMs = 0;
  bool operator==(const SpeechStart&) const = default;
};
struct SpeechEnd {
  nlohmann::json turnId;
  std::uint64_t audioProcessedMs = 0;
  bool operator==(const SpeechEnd&) const = default;
};
template <class R>
constexpr auto speech_edge(std::string_view name) {
  return json::record<R>(name, json::field("turnId", &R::turnId), json::field("audioProcessedMs", &R::audioProcessedMs));
}
constexpr auto json_schema(json::tag<SpeechStart>) { return speech_edge<SpeechStart>("variant Event::SpeechStart"); }
constexpr auto json_schema(json::tag<SpeechEnd>) { return speech_edge<SpeechEnd>("variant Event::SpeechEnd"); }

struct SpeechComplete {
  nlohmann::json turnId;
  std::string transcript;  // the turn's final text
  std::uint64_t audioProcessedMs = 0;
  bool operator==(const SpeechComplete&) const = default;
};
constexpr auto json_schema(json::tag<SpeechComplete>) {
  using R = SpeechComplete;
  return json::record<R>("variant Event::SpeechComplete", json::field("turnId", &R::turnId),
                         json::field("transcript", &R::transcript),
                         json::field("audioProcessedMs", &R::audioProcessedMs));
}

struct Speaker {
  std::string label;
  bool operator==(const Speaker&) const = default;
};
constexpr auto json_schema(json::tag<Speaker>) {
  return json::record<Speaker>("variant Event::Speaker", json::field("label", &Speaker::label));
}

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant Event::Error", json::field("message", &Error::message));
}

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace event

struct Event : std::variant<event::Transcript, event::SpeechStart, event::SpeechEnd, event::SpeechComplete,
                            event::Speaker, event::Error, event::Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<Event>) {
  namespace e = event;
  return json::internally_tagged<Event>(
      "Event", "type", json::alternative<e::Transcript>("transcript"), json::alternative<e::SpeechStart>("speechStart"),
      json::alternative<e::SpeechEnd>("speechEnd"), json::alternative<e::SpeechComplete>("speechComplete"),
      json::alternative<e::Speaker>("speaker"), json::alternative<e::Error>("error"),
      json::catch_all<e::Unknown>("Unknown"));
}

// One text frame; only white space may follow the value. Errors may quote frame text: log their
// kind and the frame's size, never the message.
std::expected<Event, json::Error> read_meta_event_frame(std::string_view text);

}  // namespace tessarin_client::meta
