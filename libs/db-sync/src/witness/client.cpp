#include "db-sync/witness/client.hpp"

namespace db_sync {

namespace {

WitnessError endpoint_invalid() { return witness_invalid_data("E2EE witness endpoint is invalid"); }
WitnessError configuration_invalid() { return witness_invalid_data("E2EE witness configuration is invalid"); }

// https anywhere; http only to the loopback addresses.
bool scheme_allowed(const web_url::Url& url) {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  const auto host = web_url::url_host(url);
  return host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

WitnessResult<WitnessClient> witness_endpoint_validate(RezavovivE2eeWitness settings, std::string_view workspace_id) {
  auto url = web_url::parse_url(settings.endpoint);
  if (!url) return std::unexpected(endpoint_invalid());
  if (!scheme_allowed(*url) || url->has_query() || url->has_fragment() || !url->is_path_absolute())
    return std::unexpected(configuration_invalid());
  const auto segments = url->encoded_segments();
  if (segments.empty() || std::string_view(segments.back()) != workspace_id || settings.access_token.empty())
    return std::unexpected(configuration_invalid());
  return WitnessClient{std::move(*url), std::move(settings.access_token), std::string(workspace_id),
                       std::make_shared<const WitnessHttpClient>()};
}

WitnessResult<WitnessClient> witness_url_for_workspace(const WitnessClient& client, std::string_view workspace_id) {
  if (workspace_id.empty() || workspace_id.find_first_of("/?#") != std::string_view::npos)
    return std::unexpected(witness_invalid_data("E2EE witness workspace is invalid"));
  WitnessClient derived = client;
  auto segments = derived.base_url.segments();
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  if (segments.empty()) return std::unexpected(endpoint_invalid());
  segments.pop_back();
  segments.push_back(workspace_id);  // percent-encoded as a path segment
  derived.workspace_id = std::string(workspace_id);
  return derived;
}

}  // namespace db_sync
