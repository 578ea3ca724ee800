#pragma once
// Mistral's file transcription (Voxtral): one multipart request (the streamed file, then the fixed
// form fields) asking for diarized segments, and the answer's words from the speaker-labelled
// segments, else the service's own words, else the segments; the metadata names the source.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::mistral {

struct MistralSegment {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> speaker_id;
  bool operator==(const MistralSegment&) const = default;
};
constexpr auto json_schema(json::tag<MistralSegment>) {
  using R = MistralSegment;
  return json::record<R>("MistralSegment", json::field("text", &R::text), json::field("start", &R::start),
                         json::field("end", &R::end), json::field("speaker_id", &R::speaker_id));
}

struct MistralWord {
  std::string word;
  double start = 0;
  double end = 0;
  bool operator==(const MistralWord&) const = default;
};
constexpr auto json_schema(json::tag<MistralWord>) {
  using R = MistralWord;
  return json::record<R>("MistralWord", json::field("word", &R::word), json::field("start", &R::start),
                         json::field("end", &R::end));
}

struct MistralBatchResponse {
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::string text;
  std::vector<MistralWord> words;
  std::vector<MistralSegment> segments;
  bool operator==(const MistralBatchResponse&) const = default;
};
constexpr auto json_schema(json::tag<MistralBatchResponse>) {
  using R = MistralBatchResponse;
  return json::record<R>("MistralBatchResponse", json::field("model", &R::model), json::field("language", &R::language),
                         json::field("text", &R::text), json::field("words", &R::words).or_default(),
                         json::field("segments", &R::segments).or_default());
}

struct SegmentWords {
  std::vector<tessarin_interface::BatchWord> words;
  std::vector<std::string> speaker_labels;
};
// The segments' texts cut at white space, each segment's time spread evenly (the last word ends at
// the segment's end); speakers numbered by first appearance, channel 2 with `speakers`.
SegmentWords mistral_words_from_segments(const std::vector<MistralSegment>& segments, bool speakers);
std::vector<tessarin_interface::BatchWord> mistral_words_from_provider_words(std::vector<MistralWord> words);
tessarin_interface::BatchResponse mistral_batch_to_response(MistralBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> mistral_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::mistral
