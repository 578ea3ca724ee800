#include "tessarin-client/adapter/mistral/batch.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::mistral {

using namespace tessarin_interface;

SegmentWords mistral_words_from_segments(const std::vector<MistralSegment>& segments, bool speakers) {
  SegmentWords out;
  for (const auto& segment : segments) {
    std::optional<std::uint64_t> speaker;
    if (segment.speaker_id && !segment.speaker_id->empty()) {
      auto found = std::find(out.speaker_labels.begin(), out.speaker_labels.end(), *segment.speaker_id);
      speaker = static_cast<std::uint64_t>(found - out.speaker_labels.begin());
      if (found == out.speaker_labels.end()) out.speaker_labels.push_back(*segment.speaker_id);
    }
    const auto pieces = base::unicode_white_space_tokens(segment.text);
    if (pieces.empty()) continue;
    const double step = std::max(segment.end - segment.start, 0.0) / static_cast<double>(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const double start = segment.start + static_cast<double>(i) * step;
      const double end = i + 1 == pieces.size() ? segment.end : segment.start + static_cast<double>(i + 1) * step;
      out.words.push_back(BatchWord{std::string(word_text_without_edge_punctuation(pieces[i])), start, end, 1.0, speakers ? 2 : 0,
                                    speaker, std::string(pieces[i])});
    }
  }
  return out;
}

std::vector<BatchWord> mistral_words_from_provider_words(std::vector<MistralWord> words) {
  std::vector<BatchWord> out;
  out.reserve(words.size());
  for (auto& w : words) {
    out.push_back(BatchWord{std::string(word_text_without_edge_punctuation(w.word)), w.start, w.end, 1.0, 0, std::nullopt,
                            std::move(w.word)});
  }
  return out;
}

BatchResponse mistral_batch_to_response(MistralBatchResponse response) {
  const bool labelled = std::any_of(response.segments.begin(), response.segments.end(),
                                    [](const auto& s) { return s.speaker_id && !s.speaker_id->empty(); });
  std::vector<BatchWord> words;
  std::vector<std::string> labels;
  std::string_view timing = "provider_segment_interpolated";
  if (labelled) {
    auto built = mistral_words_from_segments(response.segments, true);
    words = std::move(built.words);
    labels = std::move(built.speaker_labels);
  } else if (!response.words.empty()) {
    words = mistral_words_from_provider_words(std::move(response.words));
    timing = "provider_word";
  } else if (response.segments.empty()) {
    timing = "synthetic_text";
  } else {
    words = mistral_words_from_segments(response.segments, false).words;
  }
  BatchResponse out;
  out.metadata = {{"language", response.language ? nlohmann::json(*response.language) : nlohmann::json(nullptr)},
                  {"speaker_labels", std::move(labels)},
                  {"timing_source", timing}};
  out.results.channels.push_back(BatchChannel{
      {BatchAlternatives{std::string(base::trim_unicode_white_space(response.text)), 1.0, std::move(words)}}});
  return out;
}

}  // namespace tessarin_client::mistral
