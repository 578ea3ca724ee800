#pragma once
// Smallest AI's realtime messages: the one record every text frame of its socket carries (not a
// tagged union: `type` is an ordinary member), the records inside it (words, utterances, the error
// as a text or an object), the error text a message reports, the mapping of its words to live
// words, and the keyword filter of the socket URL. Every member is optional; a member given twice,
// a null flag, a null word or utterance list, a fractional or out-of-range speaker, or a numeric
// error code makes the frame unreadable.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/provider_records.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::smallestai {

struct SmallestRealtimeWord {
  std::string word;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
  std::optional<SmallestSpeaker> speaker;
  std::optional<std::string> language;
  bool operator==(const SmallestRealtimeWord&) const = default;
};
constexpr auto json_schema(json::tag<SmallestRealtimeWord>) {
  using R = SmallestRealtimeWord;
  return json::record<R>("SmallestRealtimeWord", json::field("word", &R::word).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default(),
                         json::field("speaker", &R::speaker).or_default(),
                         json::field("language", &R::language).or_default());
}

// {"start": s, "end": e} or [s, e]; either missing is 0.
struct SmallestUtterance {
  double start = 0;
  double end = 0;
  bool operator==(const SmallestUtterance&) const = default;
};
constexpr auto json_schema(json::tag<SmallestUtterance>) {
  using R = SmallestUtterance;
  return json::record<R>("SmallestUtterance", json::field("start", &R::start).or_default(),
                         json::field("end", &R::end).or_default());
}

// The object form of a message's `error`: text members only.
struct SmallestErrorObject {
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> detail;
  std::optional<std::string> code;
  bool operator==(const SmallestErrorObject&) const = default;
};
constexpr auto json_schema(json::tag<SmallestErrorObject>) {
  using R = SmallestErrorObject;
  return json::record<R>("SmallestErrorObject", json::field("message", &R::message).or_default(),
                         json::field("error", &R::error).or_default(), json::field("detail", &R::detail).or_default(),
                         json::field("code", &R::code).or_default());
}

// A text, else the object; anything else fails with "data did not match any variant of untagged
// enum SmallestMessageError".
struct SmallestMessageError : std::variant<std::string, SmallestErrorObject> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<SmallestMessageError>) {
  return json::untagged<SmallestMessageError>("SmallestMessageError", json::alternative<std::string>(),
                                              json::alternative<SmallestErrorObject>());
}

struct SmallestRealtimeMessage {
  std::optional<std::string> type;
  std::optional<std::string> status;
  std::optional<std::string> transcript;
  std::optional<std::string> transcription;
  bool is_final = false;
  bool is_last = false;
  bool from_finalize = false;
  std::optional<std::string> language;
  std::optional<std::vector<std::string>> languages;
  std::vector<SmallestRealtimeWord> words;
  std::vector<SmallestUtterance> utterances;
  std::optional<std::string> message;
  std::optional<SmallestMessageError> error;
  std::optional<std::string> detail;
  bool operator==(const SmallestRealtimeMessage&) const = default;
};
constexpr auto json_schema(json::tag<SmallestRealtimeMessage>) {
  using R = SmallestRealtimeMessage;
  return json::record<R>(
      "SmallestRealtimeMessage", json::field("type", &R::type).or_default(),
      json::field("status", &R::status).or_default(), json::field("transcript", &R::transcript).or_default(),
      json::field("transcription", &R::transcription).or_default(),
      json::field("is_final", &R::is_final).or_default(), json::field("is_last", &R::is_last).or_default(),
      json::field("from_finalize", &R::from_finalize).or_default(),
      json::field("language", &R::language).or_default(), json::field("languages", &R::languages).or_default(),
      json::field("words", &R::words).or_default(), json::field("utterances", &R::utterances).or_default(),
      json::field("message", &R::message).or_default(), json::field("error", &R::error).or_default(),
      json::field("detail", &R::detail).or_default());
}

// One frame's text: one JSON object (or the array of its members in order), white space only after
// it, at most 127 levels deep.
std::expected<SmallestRealtimeMessage, json::Error> read_smallestai_message(std::string_view text);

// The error the message reports: its `error` text as it stands; an error object's message, error or
// detail (else "provider error"), after "<code>: " when it has a code; without `error`, a `type`
// "error" or a `status` "failed" or "error" (exact) reports the message's own message or detail,
// else "provider error". None for a message that is no error.
std::optional<std::string> smallestai_error_text(const SmallestRealtimeMessage& message);

// The word's text as word and punctuated word, its times unchanged, confidence 1.0 when absent, its
// language; a speaker number as it stands, a label's first digit run when below 2^31.
tessarin_interface::StreamWord smallestai_word_to_stream_word(const SmallestRealtimeWord& word);
std::vector<tessarin_interface::StreamWord> smallestai_words_to_stream_words(
    const std::vector<SmallestRealtimeWord>& words);

// The keywords the socket URL carries: each trimmed of Unicode white space, empty ones and those
// holding ":" or "," skipped, the first `limit` kept.
std::vector<std::string> smallestai_keywords(const std::vector<std::string>& keywords, std::size_t limit = 100);

}  // namespace tessarin_client::smallestai
