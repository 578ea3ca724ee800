#include "tessarin-client/adapter/compatible_batch.hpp"

#include "base/utf8.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::compatible_batch {

using namespace tessarin_interface;

std::string default_api_base(const CompatibleBatchConfig& config) {
  if (config.default_base_path.empty()) return {};
  const auto hosts = provider_hosts();
  std::string host;
  if (config.provider == "zai") {
    host = hosts->zai_api_host;
  } else if (config.provider == "siliconflow") {
    host = hosts->siliconflow_api_host;
  } else if (config.provider == "openrouter") {
    host = hosts->openrouter_api_host;
  } else if (config.provider == "groq") {
    host = hosts->of(CloudProvider::groq).default_host;
  } else if (config.provider == "together") {
    host = hosts->of(CloudProvider::together).default_host;
  }
  return "https://" + host + std::string(config.default_base_path);
}

std::string resolve_batch_model(const std::optional<std::string>& model, std::string_view default_model) {
  if (model && *model != "auto" && *model != "cloud") return *model;
  return std::string(default_model);
}

BatchResponse compatible_response_to_batch(CompatibleResponse response, std::string_view provider) {
  auto& segments = response.segments.items;
  std::vector<CompatibleWord> words = std::move(response.words.items);
  if (words.empty()) {
    for (const auto& segment : segments) {
      if (!segment.words.items.empty()) {
        words.insert(words.end(), segment.words.items.begin(), segment.words.items.end());
      } else {
        words.push_back(CompatibleWord{segment.text, segment.start, segment.end, 1.0, segment.speaker});
      }
    }
  }
  if (!segments.empty()) {
    for (auto& word : words) {
      if (word.speaker.value) continue;
      for (const auto& segment : segments) {
        if (segment.speaker.value && segment.start <= word.start && segment.end > word.start) {
          word.speaker = segment.speaker;
          break;
        }
      }
    }
  }

  std::string transcript(base::trim_unicode_white_space(response.text));
  if (transcript.empty()) {
    for (const auto& segment : segments) {
      const auto text = base::trim_unicode_white_space(segment.text);
      if (text.empty()) continue;
      if (!transcript.empty()) transcript += ' ';
      transcript += text;
    }
  }

  std::vector<BatchWord> out_words;
  out_words.reserve(words.size());
  for (auto& word : words) {
    if (base::trim_unicode_white_space(word.word).empty()) continue;
    const bool has_speaker = word.speaker.value.has_value();
    out_words.push_back(BatchWord{.word = word.word,
                                  .start = word.start,
                                  .end = word.end,
                                  .confidence = word.confidence,
                                  .channel = has_speaker ? 2 : 0,
                                  .speaker = word.speaker.value,
                                  .punctuated_word = std::move(word.word)});
  }

  BatchResponse out;
  out.metadata = {{"provider", std::string(provider)}};
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(transcript), 1.0, std::move(out_words)}}});
  return out;
}

}  // namespace tessarin_client::compatible_batch
