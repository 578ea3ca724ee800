#pragma once
// The events of DashScope's task protocol (`TaskEvent`): a header naming the event and any error,
// and a payload whose output may carry one recognised sentence with its words. Absent members take
// their defaults; null is accepted only where a member is optional.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tessarin_client::dashscope {

struct SentenceWord {
  std::string text;
  std::uint64_t begin_time = 0;  // milliseconds
  std::uint64_t end_time = 0;
  std::string punctuation;
  bool operator==(const SentenceWord&) const = default;
};
constexpr auto json_schema(json::tag<SentenceWord>) {
  using R = SentenceWord;
  return json::record<R>("SentenceWord", json::field("text", &R::text).or_default(),
                         json::field("begin_time", &R::begin_time).or_default(),
                         json::field("end_time", &R::end_time).or_default(),
                         json::field("punctuation", &R::punctuation).or_default());
}

struct Sentence {
  std::string text;
  std::optional<std::uint64_t> begin_time;
  std::optional<std::uint64_t> end_time;
  bool sentence_end = false;
  std::vector<SentenceWord> words;
  bool operator==(const Sentence&) const = default;
};
constexpr auto json_schema(json::tag<Sentence>) {
  using R = Sentence;
  return json::record<R>("Sentence", json::field("text", &R::text).or_default(),
                         json::field("begin_time", &R::begin_time).or_default(),
                         json::field("end_time", &R::end_time).or_default(),
                         json::field("sentence_end", &R::sentence_end).or_default(),
                         json::field("words", &R::words).or_default());
}

struct TaskOutput {
  std::optional<Sentence> sentence;
  bool operator==(const TaskOutput&) const = default;
};
constexpr auto json_schema(json::tag<TaskOutput>) {
  return json::record<TaskOutput>("TaskOutput", json::field("sentence", &TaskOutput::sentence).or_default());
}

struct TaskEventPayload {
  std::optional<TaskOutput> output;
  bool operator==(const TaskEventPayload&) const = default;
};
constexpr auto json_schema(json::tag<TaskEventPayload>) {
  return json::record<TaskEventPayload>("TaskEventPayload",
                                        json::field("output", &TaskEventPayload::output).or_default());
}

struct TaskEventHeader {
  std::string event;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  bool operator==(const TaskEventHeader&) const = default;
};
constexpr auto json_schema(json::tag<TaskEventHeader>) {
  using R = TaskEventHeader;
  return json::record<R>("TaskEventHeader", json::field("event", &R::event).or_default(),
                         json::field("error_code", &R::error_code).or_default(),
                         json::field("error_message", &R::error_message).or_default());
}

struct TaskEvent {
  TaskEventHeader header;
  std::optional<TaskEventPayload> payload;
  bool operator==(const TaskEvent&) const = default;
};
constexpr auto json_schema(json::tag<TaskEvent>) {
  return json::record<TaskEvent>("TaskEvent", json::field("header", &TaskEvent::header),
                                 json::field("payload", &TaskEvent::payload).or_default());
}

// One text frame; only white space may follow the value. Errors may quote frame text.
std::expected<TaskEvent, json::Error> decode_task_event(std::string_view text);

}  // namespace tessarin_client::dashscope
