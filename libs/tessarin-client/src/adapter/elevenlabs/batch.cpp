#include "tessarin-client/adapter/elevenlabs/batch.hpp"

#include <charconv>

#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::elevenlabs {

using namespace tessarin_interface;

std::expected<std::string, SttClientError> elevenlabs_batch_url(std::string_view api_base) {
  constexpr std::string_view kPath = "/v1/speech-to-text";
  const auto hosts = provider_hosts();
  const auto& host = hosts->of(CloudProvider::elevenlabs).default_host;
  if (api_base.empty()) return "https://" + host + std::string(kPath);
  auto parsed = parse_url(api_base);
  if (!parsed) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, "invalid_api_base"});
  auto url = with_scheme_for_host(*parsed, host, kPath, false);
  if (!url) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, url.error().code});
  return std::string(url->buffer());
}

std::string elevenlabs_batch_model(const std::optional<std::string>& model) {
  if (is_default_model(model) || *model == "scribe_v2_realtime") return "scribe_v2";
  return *model;
}

std::optional<std::uint64_t> elevenlabs_speaker_number(const std::optional<std::string>& speaker_id) {
  if (!speaker_id) return std::nullopt;
  std::string_view rest = *speaker_id;
  while (rest.starts_with("speaker_")) rest.remove_prefix(8);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

std::vector<BatchWord> elevenlabs_batch_words(const std::vector<ElevenLabsWord>& words) {
  std::vector<BatchWord> out;
  for (const auto& w : words) {
    if (w.type != "word") continue;
    out.push_back(BatchWord{w.text, w.start, w.end, 1.0, 2, elevenlabs_speaker_number(w.speaker_id), w.text});
  }
  return out;
}

BatchResponse elevenlabs_batch_response(ElevenLabsBatchResponse response) {
  BatchResponse out;
  out.metadata = {{"language_code", response.language_code ? nlohmann::json(*response.language_code) : nullptr}};
  auto words = elevenlabs_batch_words(response.words);
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(response.text), 1.0, std::move(words)}}});
  return out;
}

}  // namespace tessarin_client::elevenlabs
