#include "tessarin-client/adapter/meta/batch.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::meta {

using namespace tessarin_interface;

std::string meta_batch_config(const ListenParams& params) {
  MetaConfig config;
  config.audioEncoding = "WAV";
  if (auto bias = meta_language_bias(params.languages); !bias.empty()) config.languageBias = std::move(bias);
  if (!params.keywords.empty()) config.keywords = params.keywords;
  return json::to_text(config);
}

BatchResponse meta_batch_to_response(MetaBatchResponse response) {
  std::vector<std::string> labels;
  std::vector<BatchWord> words;
  for (auto& turn : response.turns) {
    std::optional<std::uint64_t> speaker;
    if (turn.speaker && !turn.speaker->empty()) {
      auto found = std::find(labels.begin(), labels.end(), *turn.speaker);
      speaker = static_cast<std::uint64_t>(found - labels.begin());
      if (found == labels.end()) labels.push_back(*turn.speaker);
    }
    const std::int32_t channel = speaker ? 2 : 0;
    for (auto& timed : meta_timed_words(turn.transcript, static_cast<double>(turn.startMs) / 1000.0,
                                        static_cast<double>(turn.endMs) / 1000.0)) {
      words.push_back(BatchWord{std::string(word_text_without_edge_punctuation(timed.text)), timed.start, timed.end, 1.0, channel,
                                speaker, std::move(timed.text)});
    }
  }
  BatchResponse out;
  out.metadata = {{"session_id", response.sessionId ? nlohmann::json(*response.sessionId) : nlohmann::json(nullptr)},
                  {"speaker_labels", std::move(labels)},
                  {"timing_source", "provider_segment_interpolated"}};
  out.results.channels.push_back(BatchChannel{
      {BatchAlternatives{std::string(base::trim_unicode_white_space(response.transcript)), 1.0, std::move(words)}}});
  return out;
}

}  // namespace tessarin_client::meta
