#include "tessarin-client/adapter/speechmatics/batch_records.hpp"

#include "tessarin-client/compatible_records.hpp"

namespace tessarin_client::speechmatics {

using namespace tessarin_interface;

namespace {

// None without a label and for "UU" (an unidentified speaker); else the label's digits from the first.
std::optional<std::uint64_t> speaker_of(const std::optional<std::string>& label) {
  if (!label || *label == "UU") return std::nullopt;
  return speaker_number_of_label(*label);
}

}  // namespace

BatchResponse speechmatics_to_batch_response(SpeechmaticsTranscript transcript) {
  std::string text;
  std::vector<BatchWord> words;
  std::string pending_prefix;
  bool attach_next = false;
  for (auto& token : transcript.results) {
    if (token.alternatives.empty()) continue;
    auto& alternative = token.alternatives.front();
    const auto& hint = token.attaches_to;
    const bool attaches_previous =
        (hint && (*hint == "previous" || *hint == "both")) || (!hint && token.type == "punctuation");
    if (!attaches_previous && !text.empty() && !attach_next) text += ' ';
    text += alternative.content;
    attach_next = hint && (*hint == "next" || *hint == "both");
    if (token.type == "word") {
      BatchWord word;
      word.punctuated_word = pending_prefix + alternative.content;
      pending_prefix.clear();
      word.word = std::move(alternative.content);
      word.start = token.start_time;
      word.end = token.end_time;
      word.confidence = alternative.confidence;
      word.channel = 0;
      word.speaker = speaker_of(alternative.speaker);
      words.push_back(std::move(word));
    } else if (token.type == "punctuation") {
      if (attaches_previous) {
        if (!words.empty()) *words.back().punctuated_word += alternative.content;
      } else if (attach_next) {
        pending_prefix += alternative.content;
      }
    }
  }
  BatchResponse out;
  out.metadata = nlohmann::json{{"provider", "speechmatics"}};
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(text), 1.0, std::move(words)}}});
  return out;
}

}  // namespace tessarin_client::speechmatics
