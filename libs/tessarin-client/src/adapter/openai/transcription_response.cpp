#include "tessarin-client/adapter/openai/transcription_response.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::openai {
namespace {

using namespace tessarin_interface;

BatchWord batch_word(std::string_view token, double start, double end, std::int32_t channel,
                     std::optional<std::uint64_t> speaker) {
  BatchWord word;
  word.word = std::string(word_text_without_edge_punctuation(token));
  word.punctuated_word = std::string(token);
  word.start = start;
  word.end = end;
  word.confidence = 1.0;
  word.channel = channel;
  word.speaker = speaker;
  return word;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_white_space(text)); }

BatchResponse diarized(TranscriptionDiarizedResponse& answer) {
  std::vector<std::string> labels;
  std::vector<BatchWord> words;
  nlohmann::json segments = nlohmann::json::array();
  for (const auto& segment : answer.segments) {
    segments.push_back({{"id", segment.id},
                        {"speaker", segment.speaker},
                        {"start", segment.start},
                        {"end", segment.end},
                        {"text", segment.text},
                        {"type", "transcript.text.segment"}});
    const auto spread = spread_segment_words(segment.text, segment.start, segment.end);
    if (spread.empty()) continue;
    auto label = std::find(labels.begin(), labels.end(), segment.speaker);
    if (label == labels.end()) label = labels.insert(labels.end(), segment.speaker);
    const auto speaker = static_cast<std::uint64_t>(label - labels.begin());
    for (const auto& w : spread) words.push_back(batch_word(w.text, w.start, w.end, 2, speaker));
  }
  nlohmann::json metadata = {{"duration", answer.duration},
                             {"speaker_labels", labels},
                             {"speaker_segments", std::move(segments)},
                             {"timing_source", "provider_segment_interpolated"}};
  return batch_response_single_channel(trimmed(answer.text), std::move(words), std::move(metadata));
}

BatchResponse verbose(TranscriptionVerboseResponse& answer) {
  std::vector<BatchWord> words;
  words.reserve(answer.words.size());
  for (const auto& w : answer.words) words.push_back(batch_word(w.word, w.start, w.end, 0, std::nullopt));
  nlohmann::json metadata = {
      {"language", answer.language}, {"duration", answer.duration}, {"timing_source", "provider_word"}};
  return batch_response_single_channel(trimmed(answer.text), std::move(words), std::move(metadata));
}

}  // namespace

std::expected<CreateTranscriptionResponse, json::Error> read_create_transcription_response(std::string_view body) {
  return json::from_text<CreateTranscriptionResponse>(body);
}

nlohmann::json transcription_usage_to_json(const TranscriptionUsage& usage) { return json::to_value(usage); }

BatchResponse batch_response_single_channel(std::string transcript, std::vector<BatchWord> words,
                                            nlohmann::json metadata) {
  BatchResponse response;
  response.metadata = std::move(metadata);
  response.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(transcript), 1.0, std::move(words)}}});
  return response;
}

BatchResponse openai_text_batch_response(std::string_view text, const std::optional<TranscriptionUsage>& usage) {
  nlohmann::json metadata = nlohmann::json::object();
  if (usage) {
    metadata["usage"] = transcription_usage_to_json(*usage);
    if (const auto* seconds = std::get_if<DurationUsage>(&*usage);
        seconds && std::isfinite(seconds->seconds) && seconds->seconds > 0) {
      metadata["duration"] = seconds->seconds;
    }
  }
  metadata["timing_source"] = "synthetic_text";
  return batch_response_single_channel(trimmed(text), {}, std::move(metadata));
}

BatchResponse openai_transcription_to_batch_response(CreateTranscriptionResponse response) {
  struct Convert {
    BatchResponse operator()(TranscriptionDiarizedResponse& r) const { return diarized(r); }
    BatchResponse operator()(TranscriptionVerboseResponse& r) const { return verbose(r); }
    BatchResponse operator()(TranscriptionResponse& r) const { return openai_text_batch_response(r.text, r.usage); }
  };
  return std::visit(Convert{}, static_cast<CreateTranscriptionResponse::variant&>(response));
}

}  // namespace tessarin_client::openai
