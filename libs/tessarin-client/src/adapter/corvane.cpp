#include "tessarin-client/adapter/corvane.hpp"

#include "json/json.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/adapter/single_response.hpp"

namespace tessarin_client::corvane {

QueryPairs corvane_query_pairs(const tessarin_interface::ListenParams& params, std::uint8_t channels) {
  QueryPairs pairs;
  if (params.model) pairs.emplace_back("model", *params.model);
  pairs.emplace_back("channels", std::to_string(channels));
  pairs.emplace_back("sample_rate", std::to_string(params.sample_rate));
  for (const auto& language : params.languages) {
    pairs.emplace_back("language", std::string(tessarin_interface::language_iso639_1_code(language.iso639)));
  }
  for (const auto& keyword : params.keywords) pairs.emplace_back("keyword", keyword);
  if (params.num_speakers) pairs.emplace_back("num_speakers", std::to_string(*params.num_speakers));
  if (params.min_speakers) pairs.emplace_back("min_speakers", std::to_string(*params.min_speakers));
  if (params.max_speakers) pairs.emplace_back("max_speakers", std::to_string(*params.max_speakers));
  if (params.custom_query) {
    for (const auto& [key, value] : *params.custom_query) pairs.emplace_back(key, value);
  }
  return pairs;
}

std::expected<Url, std::string> corvane_listen_url(std::string_view api_base,
                                                   const tessarin_interface::ListenParams& params) {
  auto parsed = parse_url(api_base);
  if (!parsed) return std::unexpected(std::string("relative URL without a base"));
  Url url = *parsed;
  append_url_path(url, "listen");
  append_query_pairs(url, corvane_query_pairs(params, params.channels));
  return url;
}

std::expected<Url, std::string> corvane_build_ws_url(std::string_view api_base,
                                                     const tessarin_interface::ListenParams& params,
                                                     std::uint8_t channels) {
  auto parsed = parse_url(api_base);
  if (!parsed) return std::unexpected(std::string("invalid api_base URL"));
  Url url = *parsed;
  set_ws_scheme(url);
  append_url_path(url, "listen");
  append_query_pairs(url, corvane_query_pairs(params, channels));
  return url;
}

std::vector<tessarin_interface::StreamResponse> corvane_parse_response(std::string_view text) {
  if (auto one = json::from_text<tessarin_interface::StreamResponse>(text)) return single_response(std::move(*one));
  if (auto many = json::from_text<std::vector<tessarin_interface::StreamResponse>>(text)) return std::move(*many);
  return {};
}

}  // namespace tessarin_client::corvane
