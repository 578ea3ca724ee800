#pragma once
// The answer of an OpenAI-compatible transcription endpoint (the presets, OpenRouter, the Amazon
// Transcribe gateway): one record for every form they give (plain text, verbose segments and words,
// speaker labels). Every member is optional; `words` and `segments` read null as empty; a speaker
// label of any JSON kind never fails the read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tessarin_client {

// A speaker label as a number: a non-negative integer as is; a string by the digits from its first
// digit to its end ("SPEAKER_01" is 1); anything else none.
struct SpeakerNumber {
  std::optional<std::uint64_t> value;
  bool operator==(const SpeakerNumber&) const = default;
};
std::optional<std::uint64_t> speaker_number(const nlohmann::json& label);
// A text label's number: the digits from its first ASCII digit to its end, when they are all digits
// and fit 64 bits.
std::optional<std::uint64_t> speaker_number_of_label(std::string_view label);
// The tail of `text` from its first ASCII digit; empty without one.
std::string_view strip_non_digit_prefix(std::string_view text);

// A list that reads JSON null as empty.
template <class T>
struct NullAsEmpty {
  std::vector<T> items;
  bool operator==(const NullAsEmpty&) const = default;
};

struct CompatibleWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 1.0;
  SpeakerNumber speaker;
  bool operator==(const CompatibleWord&) const = default;
};
constexpr auto json_schema(json::tag<CompatibleWord>) {
  using R = CompatibleWord;
  return json::record<R>("CompatibleWord", json::field("word", &R::word).alias("text").or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default(),
                         json::field("speaker", &R::speaker).or_default());
}

struct CompatibleSegment {
  std::string text;
  double start = 0;
  double end = 0;
  NullAsEmpty<CompatibleWord> words;
  SpeakerNumber speaker;
  bool operator==(const CompatibleSegment&) const = default;
};
constexpr auto json_schema(json::tag<CompatibleSegment>) {
  using R = CompatibleSegment;
  return json::record<R>("CompatibleSegment", json::field("text", &R::text).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("words", &R::words).or_default(),
                         json::field("speaker", &R::speaker).or_default());
}

struct CompatibleResponse {
  std::string text;
  NullAsEmpty<CompatibleWord> words;
  NullAsEmpty<CompatibleSegment> segments;
  bool operator==(const CompatibleResponse&) const = default;
};
constexpr auto json_schema(json::tag<CompatibleResponse>) {
  using R = CompatibleResponse;
  return json::record<R>("CompatibleResponse", json::field("text", &R::text).or_default(),
                         json::field("words", &R::words).or_default(),
                         json::field("segments", &R::segments).or_default());
}

// The whole body: one JSON value, only white space after it.
std::expected<CompatibleResponse, json::Error> read_compatible_response(std::string_view body);

}  // namespace tessarin_client

template <>
struct json::Codec<tessarin_client::SpeakerNumber> {
  template <class Src>
  static bool read(Src& src, tessarin_client::SpeakerNumber& out) {
    nlohmann::json value;
    if (!json::Codec<nlohmann::json>::read(src, value)) return false;
    out.value = tessarin_client::speaker_number(value);
    return true;
  }
  template <class Out>
  static void write(Out& out, const tessarin_client::SpeakerNumber& value) {
    json::Codec<std::optional<std::uint64_t>>::write(out, value.value);
  }
};

template <class T>
struct json::Codec<tessarin_client::NullAsEmpty<T>> {
  template <class Src>
  static bool read(Src& src, tessarin_client::NullAsEmpty<T>& out) {
    std::optional<std::vector<T>> items;
    if (!json::Codec<std::optional<std::vector<T>>>::read(src, items)) return false;
    out.items = items ? std::move(*items) : std::vector<T>{};
    return true;
  }
  template <class Out>
  static void write(Out& out, const tessarin_client::NullAsEmpty<T>& value) {
    json::Codec<std::vector<T>>::write(out, value.items);
  }
};
