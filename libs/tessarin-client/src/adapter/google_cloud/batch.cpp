#include "tessarin-client/adapter/google_cloud/batch.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "tessarin-client/provider_values.hpp"

namespace tessarin_client::google_cloud {

using namespace tessarin_interface;

namespace {

double duration_seconds(std::string_view text) {
  if (!text.ends_with('s')) return 0.0;
  text.remove_suffix(1);
  return parse_decimal_number(text).value_or(0.0);
}

}  // namespace

nlohmann::json google_cloud_recognition_config(const ListenParams& params) {
  std::string language = params.languages.empty() ? "" : language_tag(params.languages.front());
  if (language.empty()) language = "en-US";
  const bool default_model = !params.model || *params.model == "auto" || *params.model == "cloud";
  nlohmann::json config = {
      {"languageCode", std::move(language)},
      {"model", default_model ? std::string("latest_long") : *params.model},
      {"enableAutomaticPunctuation", true},
      {"enableWordTimeOffsets", true},
      {"enableWordConfidence", true},
      {"audioChannelCount", params.channels},
      {"enableSeparateRecognitionPerChannel", params.channels >= 2},
  };
  if (params.num_speakers || params.min_speakers || params.max_speakers) {
    auto count = [](const std::optional<std::uint32_t>& bound, const std::optional<std::uint32_t>& num) {
      const auto value = bound ? bound : num;
      return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    config["diarizationConfig"] = {{"enableSpeakerDiarization", true},
                                   {"minSpeakerCount", count(params.min_speakers, params.num_speakers)},
                                   {"maxSpeakerCount", count(params.max_speakers, params.num_speakers)}};
  }
  if (!params.keywords.empty()) config["speechContexts"] = nlohmann::json::array({{{"phrases", params.keywords}}});
  return config;
}

BatchResponse google_cloud_batch_response(std::vector<GoogleCloudResult> results) {
  std::int32_t largest = 1;
  for (const auto& result : results) {
    if (result.channel_tag && *result.channel_tag <= kMaxChannels) largest = std::max(largest, *result.channel_tag);
  }
  BatchResponse response;
  response.metadata = {{"provider", "google_cloud"}};
  response.results.channels.resize(static_cast<std::size_t>(largest));
  std::vector<bool> confidence_set(static_cast<std::size_t>(largest), false);
  std::vector<BatchAlternatives> alternatives(static_cast<std::size_t>(largest), BatchAlternatives{"", 1.0, {}});
  for (auto& result : results) {
    const std::int32_t tag = result.channel_tag.value_or(1);
    if (tag < 1 || tag > largest) continue;
    const auto index = static_cast<std::size_t>(tag - 1);
    auto& channel = alternatives[index];
    if (!confidence_set[index]) {
      confidence_set[index] = true;
      if (!result.alternatives.empty()) channel.confidence = result.alternatives.front().confidence;
    }
    if (result.alternatives.empty()) continue;
    auto& first = result.alternatives.front();
    const auto text = base::trim_unicode_white_space(first.transcript);
    if (!text.empty()) {
      if (!channel.transcript.empty()) channel.transcript += ' ';
      channel.transcript += text;
    }
    for (auto& word : first.words) {
      channel.words.push_back(BatchWord{word.word, duration_seconds(word.start_time), duration_seconds(word.end_time),
                                        word.confidence, tag - 1, word.speaker_tag, word.word});
    }
  }
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    response.results.channels[i].alternatives.push_back(std::move(alternatives[i]));
  }
  return response;
}

}  // namespace tessarin_client::google_cloud
