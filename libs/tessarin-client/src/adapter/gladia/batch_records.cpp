#include "tessarin-client/adapter/gladia/batch_records.hpp"

#include <cmath>

#include "base/utf8.hpp"

namespace tessarin_client::gladia::batch {

using namespace tessarin_interface;

BatchWord gladia_word_to_batch_word(const GladiaWord& word, std::optional<std::uint64_t> speaker,
                                    std::uint64_t channel) {
  std::string text(base::trim_unicode_white_space(word.word));
  BatchWord out;
  out.punctuated_word = text;
  out.word = std::move(text);
  out.start = word.start;
  out.end = word.end;
  out.confidence = word.confidence;
  out.speaker = speaker;
  out.channel = static_cast<std::int32_t>(channel);
  return out;
}

std::vector<BatchWord> gladia_collect_words(const std::vector<Utterance>& utterances) {
  std::vector<BatchWord> words;
  for (const auto& utterance : utterances) {
    for (const auto& word : utterance.words) {
      words.push_back(gladia_word_to_batch_word(word, utterance.speaker, utterance.channel));
    }
  }
  return words;
}

BatchResponse gladia_to_batch_response(TranscriptResponse response) {
  std::optional<double> duration;
  if (response.result && response.result->metadata) duration = response.result->metadata->audio_duration;
  if (!duration && response.file) duration = response.file->audio_duration;

  BatchAlternatives alternative;
  alternative.confidence = 1.0;
  if (response.result && response.result->transcription) {
    auto& transcription = *response.result->transcription;
    alternative.transcript = transcription.full_transcript.value_or("");
    alternative.words = gladia_collect_words(transcription.utterances);
  }
  if (!alternative.words.empty()) {
    double sum = 0;
    for (const auto& word : alternative.words) sum += word.confidence;
    alternative.confidence = sum / static_cast<double>(alternative.words.size());
  }

  BatchResponse out;
  out.metadata = nlohmann::json::object();
  out.metadata["audio_duration"] = duration && std::isfinite(*duration) ? nlohmann::json(*duration) : nlohmann::json();
  out.results.channels.push_back(BatchChannel{{std::move(alternative)}});
  return out;
}

}  // namespace tessarin_client::gladia::batch
