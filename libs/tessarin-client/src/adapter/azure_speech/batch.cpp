#include "tessarin-client/adapter/azure_speech/batch.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_values.hpp"

namespace tessarin_client::azure_speech {

using namespace tessarin_interface;

nlohmann::json azure_speech_definition(const ListenParams& params) {
  std::uint32_t bound = params.max_speakers ? *params.max_speakers : params.num_speakers ? *params.num_speakers : 8;
  bound = std::clamp<std::uint32_t>(bound, 2, 35);
  nlohmann::json definition = {{"diarization", {{"enabled", true}, {"maxSpeakers", bound}}}};
  if (!params.languages.empty()) definition["locales"] = requested_language_codes(params.languages);
  return definition;
}

std::expected<std::string, SttClientError> azure_speech_batch_url(std::string_view api_base) {
  auto url = parse_url_with_reason(api_base);
  if (!url) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, "invalid api_base: " + url.error()});
  append_url_path(*url, "speechtotext/transcriptions:transcribe");
  append_query_pairs(*url, {{"api-version", std::string(kApiVersion)}});
  return std::string(url->buffer());
}

BatchResponse azure_speech_batch_response(AzureSpeechResponse response) {
  std::int32_t largest = -1;
  for (const auto& combined : response.combinedPhrases) {
    if (combined.channel && *combined.channel < kMaxChannels) largest = std::max(largest, *combined.channel);
  }
  const std::int32_t count = std::max(largest + 1, 1);
  BatchResponse out;
  out.metadata = {{"duration_ms", response.durationMilliseconds}, {"provider", "azure_speech"}};
  for (std::int32_t c = 0; c < count; ++c) {
    BatchAlternatives alternative{"", 1.0, {}};
    for (const auto& combined : response.combinedPhrases) {
      if (combined.channel.value_or(0) == c) {
        alternative.transcript = std::string(base::trim_unicode_white_space(combined.text));
        break;
      }
    }
    for (auto& phrase : response.phrases) {
      if (phrase.channel.value_or(0) != c) continue;
      for (auto& word : phrase.words) {
        const std::uint64_t end_ms = word.durationMilliseconds > std::numeric_limits<std::uint64_t>::max() - word.offsetMilliseconds
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : word.offsetMilliseconds + word.durationMilliseconds;
        alternative.words.push_back(BatchWord{word.text, static_cast<double>(word.offsetMilliseconds) / 1000.0,
                                              static_cast<double>(end_ms) / 1000.0, phrase.confidence, c,
                                              phrase.speaker, word.text});
      }
    }
    out.results.channels.push_back(BatchChannel{{std::move(alternative)}});
  }
  return out;
}

}  // namespace tessarin_client::azure_speech
