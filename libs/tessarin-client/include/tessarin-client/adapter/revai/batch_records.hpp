#pragma once
// Rev AI's transcript ("application/vnd.rev.transcript.v1.0+json"): monologues, each one speaker's
// run of elements; an element of type "text" is a word, any other (punctuation, spacing) only text.
// Its reader and its mapping to a file result.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client::revai {

struct RevElement {
  std::string type;
  std::string value;
  std::optional<double> ts;      // seconds
  std::optional<double> end_ts;  // seconds
  std::optional<double> confidence;
  bool operator==(const RevElement&) const = default;
};
constexpr auto json_schema(json::tag<RevElement>) {
  using R = RevElement;
  return json::record<R>("RevElement", json::field("type", &R::type), json::field("value", &R::value).or_default(),
                         json::field("ts", &R::ts).or_default(), json::field("end_ts", &R::end_ts).or_default(),
                         json::field("confidence", &R::confidence).or_default());
}

struct RevMonologue {
  std::optional<std::uint64_t> speaker;
  std::vector<RevElement> elements;
  bool operator==(const RevMonologue&) const = default;
};
constexpr auto json_schema(json::tag<RevMonologue>) {
  using R = RevMonologue;
  return json::record<R>("RevMonologue", json::field("speaker", &R::speaker).or_default(),
                         json::field("elements", &R::elements).or_default());
}

struct RevTranscript {
  std::vector<RevMonologue> monologues;
  bool operator==(const RevTranscript&) const = default;
};
constexpr auto json_schema(json::tag<RevTranscript>) {
  return json::record<RevTranscript>("RevTranscript",
                                     json::field("monologues", &RevTranscript::monologues).or_default());
}

// The whole body as one transcript (white space only after it).
std::expected<RevTranscript, json::Error> revai_parse_transcript(std::string_view body);

// Every element's value, all monologues in order, joined as they are and trimmed of white space.
std::string revai_transcript_text(const RevTranscript& transcript);
// A "text" element as a word (times 0.0 and confidence 1.0 when missing, channel 0, the monologue's
// speaker); none for any other element.
std::optional<tessarin_interface::BatchWord> revai_element_to_word(const RevElement& element,
                                                                   std::optional<std::uint64_t> speaker);
std::vector<tessarin_interface::BatchWord> revai_collect_words(const RevTranscript& transcript);
// One channel, one alternative (confidence 1.0); metadata {"provider":"revai"}.
tessarin_interface::BatchResponse revai_to_batch_response(RevTranscript transcript);

}  // namespace tessarin_client::revai
