#include "tessarin-client/adapter/cartesia_batch.hpp"

#include "base/panic.hpp"
#include "tessarin-client/adapter/cartesia.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::cartesia_batch {

using namespace tessarin_interface;

namespace {
nlohmann::json or_null(const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); }
}  // namespace

std::string cartesia_batch_model(const std::optional<std::string>& model) {
  if (!model || *model == "cloud" || *model == "auto" || *model == "ink-2") return "ink-whisper";
  return *model;
}

std::string cartesia_language_code(const Language& language) {
  const std::string code(language_iso639_1_code(language.iso639));
  return code == "jv" ? "jw" : code;
}

std::vector<std::pair<std::string, std::string>> cartesia_batch_headers(const std::string& api_key) {
  return {{"X-API-Key", api_key}, {"Cartesia-Version", std::string(cartesia::kApiVersion)}};
}

std::expected<Url, SttClientError> cartesia_batch_url(std::string_view api_base) {
  std::optional<Url> base;
  if (api_base.empty()) {
    base = parse_url("https://" + provider_hosts()->of(CloudProvider::cartesia).default_host);
    if (!base) base::panic("invalid_default_cartesia_api_base");
  } else {
    auto given = parse_url_with_reason(api_base);
    if (!given) return std::unexpected(audio_processing_error(given.error()));
    base = std::move(*given);
  }
  append_url_path(*base, "stt");
  return std::move(*base);
}

BatchWord cartesia_word_to_batch_word(CartesiaWord word) {
  std::string punctuated = word.word;
  return BatchWord{std::move(word.word), word.start, word.end, 1.0, 2, std::nullopt, std::move(punctuated)};
}

BatchResponse cartesia_convert_response(CartesiaTranscriptionResponse response) {
  BatchResponse out;
  out.metadata = {{"provider", "cartesia"},           {"type", response.type},
                  {"request_id", or_null(response.request_id)}, {"is_final", or_null(response.is_final)},
                  {"language", or_null(response.language)},     {"duration", or_null(response.duration)}};
  BatchAlternatives alternative{std::move(response.text), 1.0, {}};
  for (auto& word : response.words) alternative.words.push_back(cartesia_word_to_batch_word(std::move(word)));
  out.results.channels.push_back(BatchChannel{{std::move(alternative)}});
  return out;
}

}  // namespace tessarin_client::cartesia_batch
