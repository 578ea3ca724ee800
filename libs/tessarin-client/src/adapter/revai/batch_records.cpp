#include "tessarin-client/adapter/revai/batch_records.hpp"

#include "base/utf8.hpp"

namespace tessarin_client::revai {

using namespace tessarin_interface;

std::expected<RevTranscript, json::Error> revai_parse_transcript(std::string_view body) {
  return json::from_text<RevTranscript>(body);
}

std::string revai_transcript_text(const RevTranscript& transcript) {
  std::string text;
  for (const auto& monologue : transcript.monologues) {
    for (const auto& element : monologue.elements) text += element.value;
  }
  return std::string(base::trim_unicode_white_space(text));
}

std::optional<BatchWord> revai_element_to_word(const RevElement& element, std::optional<std::uint64_t> speaker) {
  if (element.type != "text") return std::nullopt;
  BatchWord word;
  word.word = element.value;
  word.punctuated_word = element.value;
  word.start = element.ts.value_or(0.0);
  word.end = element.end_ts.value_or(0.0);
  word.confidence = element.confidence.value_or(1.0);
  word.channel = 0;
  word.speaker = speaker;
  return word;
}

std::vector<BatchWord> revai_collect_words(const RevTranscript& transcript) {
  std::vector<BatchWord> words;
  for (const auto& monologue : transcript.monologues) {
    for (const auto& element : monologue.elements) {
      if (auto word = revai_element_to_word(element, monologue.speaker)) words.push_back(std::move(*word));
    }
  }
  return words;
}

BatchResponse revai_to_batch_response(RevTranscript transcript) {
  BatchAlternatives alternative;
  alternative.transcript = revai_transcript_text(transcript);
  alternative.words = revai_collect_words(transcript);
  alternative.confidence = 1.0;
  BatchResponse response;
  response.metadata = nlohmann::json{{"provider", "revai"}};
  response.results.channels.push_back(BatchChannel{{std::move(alternative)}});
  return response;
}

}  // namespace tessarin_client::revai
