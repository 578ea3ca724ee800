#pragma once
// The provider-neutral result of transcribing one whole file: results, one entry per channel,
// alternatives (the first is shown), words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace tessarin_interface {

struct BatchWord {
  std::string word;
  double start = 0;  // seconds
  double end = 0;
  double confidence = 0;
  std::int32_t channel = 0;
  std::optional<std::uint64_t> speaker;
  std::optional<std::string> punctuated_word;
  bool operator==(const BatchWord&) const = default;
};
constexpr auto json_schema(json::tag<BatchWord>) {
  return json::record<BatchWord>(
      "Word", json::field("word", &BatchWord::word), json::field("start", &BatchWord::start),
      json::field("end", &BatchWord::end), json::field("confidence", &BatchWord::confidence),
      json::field("channel", &BatchWord::channel).or_default(),
      json::field("speaker", &BatchWord::speaker),
      json::field("punctuated_word", &BatchWord::punctuated_word));
}

struct BatchAlternatives {
  std::string transcript;
  double confidence = 0;
  std::vector<BatchWord> words;
  bool operator==(const BatchAlternatives&) const = default;
};
constexpr auto json_schema(json::tag<BatchAlternatives>) {
  return json::record<BatchAlternatives>(
      "Alternatives", json::field("transcript", &BatchAlternatives::transcript),
      json::field("confidence", &BatchAlternatives::confidence),
      json::field("words", &BatchAlternatives::words).or_default());
}

struct BatchChannel {
  std::vector<BatchAlternatives> alternatives;
  bool operator==(const BatchChannel&) const = default;
};
constexpr auto json_schema(json::tag<BatchChannel>) {
  return json::record<BatchChannel>("Channel",
                                    json::field("alternatives", &BatchChannel::alternatives));
}

struct BatchResults {
  std::vector<BatchChannel> channels;  // position = channel number
  bool operator==(const BatchResults&) const = default;
};
constexpr auto json_schema(json::tag<BatchResults>) {
  return json::record<BatchResults>("Results", json::field("channels", &BatchResults::channels));
}

struct BatchResponse {
  nlohmann::json metadata;  // producer-specific; the key is required, null accepted
  BatchResults results;
  bool operator==(const BatchResponse&) const = default;
};
constexpr auto json_schema(json::tag<BatchResponse>) {
  return json::record<BatchResponse>("Response", json::field("metadata", &BatchResponse::metadata),
                                     json::field("results", &BatchResponse::results));
}

}  // namespace tessarin_interface
