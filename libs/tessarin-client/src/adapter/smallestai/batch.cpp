#include "tessarin-client/adapter/smallestai/batch.hpp"

#include <limits>

#include "tessarin-client/language_support.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/provider_values.hpp"

namespace tessarin_client::smallestai {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kBatchPath = "/waves/v1/stt/";

nlohmann::json speaker_json(const std::optional<SmallestSpeaker>& speaker) {
  if (!speaker) return nullptr;
  if (const auto* number = std::get_if<std::int32_t>(&*speaker)) return *number;
  return std::get<std::string>(*speaker);
}

}  // namespace

UrlWithQuery smallestai_batch_url(std::string_view api_base) {
  const std::string host = provider_hosts()->of(CloudProvider::smallestai).default_host;
  auto base = api_base.empty() ? std::nullopt : parse_url(api_base);
  if (base) {
    if (auto url = with_scheme_for_host(*base, host, kBatchPath, /*websocket=*/false)) {
      return UrlWithQuery{std::move(*url), query_pairs(*base)};
    }
  }
  auto url = parse_url("https://" + host + std::string(kBatchPath));
  if (!url) throw std::logic_error("invalid_default_smallestai_api_base");
  return UrlWithQuery{std::move(*url), {}};
}

std::string smallestai_batch_model(const std::optional<std::string>& model) {
  return smallestai_model_name(model).value_or("pulse");
}

std::string smallestai_batch_language(const std::vector<Language>& languages, std::string_view model) {
  if (model == "pulse-pro") return "en";
  return smallestai_language(/*batch=*/true, languages).value_or("en");
}

BatchWord smallestai_batch_word(const SmallestBatchWord& word) {
  std::optional<std::uint64_t> speaker;
  if (word.speaker) {
    if (const auto* number = std::get_if<std::int32_t>(&*word.speaker)) {
      if (*number >= 0) speaker = static_cast<std::uint64_t>(*number);
    } else {
      speaker = parse_speaker_number(std::get<std::string>(*word.speaker));
    }
  }
  return BatchWord{word.word, word.start, word.end, word.confidence.value_or(1.0), speaker ? 2 : 0, speaker, word.word};
}

nlohmann::json smallestai_batch_metadata(const SmallestBatchResponse& response) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  nlohmann::json utterances = nlohmann::json::array();
  for (const auto& u : response.utterances) {
    utterances.push_back({{"text", u.text}, {"start", u.start}, {"end", u.end}, {"speaker", speaker_json(u.speaker)}});
  }
  return {{"status", text_or_null(response.status)},
          {"request_id", text_or_null(response.request_id)},
          {"language", text_or_null(response.language)},
          {"languages", response.languages ? nlohmann::json(*response.languages) : nlohmann::json(nullptr)},
          {"utterances", std::move(utterances)},
          {"provider_metadata", response.metadata ? *response.metadata : nlohmann::json(nullptr)}};
}

BatchResponse smallestai_batch_to_response(SmallestBatchResponse response) {
  BatchResponse out;
  out.metadata = smallestai_batch_metadata(response);
  BatchAlternatives alternative{response.transcription ? std::move(*response.transcription)
                                : response.transcript  ? std::move(*response.transcript)
                                                       : std::string(),
                                1.0,
                                {}};
  for (const auto& word : response.words) alternative.words.push_back(smallestai_batch_word(word));
  out.results.channels.push_back(BatchChannel{{std::move(alternative)}});
  return out;
}

}  // namespace tessarin_client::smallestai
