#include "tessarin-client/adapter/fireworks/batch.hpp"

#include "tessarin-client/adapter/fireworks/live.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::fireworks {

using namespace tessarin_interface;

std::string fireworks_batch_host(std::string_view api_base) {
  return fireworks_labelled_host(provider_hosts()->fireworks_batch_label, fireworks_base_host(api_base));
}

std::string fireworks_batch_url(std::string_view api_base) {
  constexpr std::string_view kPath = "/v1/audio/transcriptions";
  if (auto parsed = parse_url(api_base); parsed && is_local_host(url_host(*parsed))) {
    std::string url = std::string(parsed->scheme()) + "://" + url_host(*parsed);
    if (parsed->has_port()) url += ":" + std::string(parsed->port());
    return url + std::string(kPath);
  }
  return "https://" + fireworks_batch_host(api_base) + std::string(kPath);
}

std::vector<BatchWord> fireworks_batch_words(const std::vector<FireworksBatchWord>& words) {
  std::vector<BatchWord> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(BatchWord{w.word, w.start, w.end, 1.0, 0, std::nullopt, w.word});
  return out;
}

BatchResponse fireworks_to_batch_response(FireworksBatchResponse response) {
  BatchResponse out;
  out.metadata = nlohmann::json::object();
  auto words = response.words ? fireworks_batch_words(*response.words) : std::vector<BatchWord>{};
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(response.text), 1.0, std::move(words)}}});
  return out;
}

}  // namespace tessarin_client::fireworks
