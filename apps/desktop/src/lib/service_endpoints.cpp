#include "lib/service_endpoints.hpp"

#ifndef BREVANTO_ANALYTICS_KEY
#define BREVANTO_ANALYTICS_KEY ""
#endif
#ifndef BREVANTO_UPDATE_PUBKEY
#define BREVANTO_UPDATE_PUBKEY ""
#endif

namespace brevanto {

namespace {

// The shipped endpoints, on hosts under ".invalid" that never resolve. These two constants are to be
// replaced by the hosts table's `analytics_capture_url` and `update_endpoints` (libs/remote-hosts).
constexpr const char* kAnalyticsCaptureUrl = "https://analytics.brevanto.invalid/capture/";
constexpr const char* kUpdateEndpoint = "https://updates.brevanto.invalid/disabled";

}  // namespace

std::optional<analytics::AnalyticsClientConfig> analytics_client_config() {
  const std::string key = BREVANTO_ANALYTICS_KEY;
  if (key.empty()) return std::nullopt;
  return analytics::AnalyticsClientConfig{.api_key = key, .capture_url = kAnalyticsCaptureUrl, .ca_file = std::nullopt};
}

updater::UpdaterConfig updater_config() {
  return updater::UpdaterConfig{.endpoints = {kUpdateEndpoint}, .pubkey = BREVANTO_UPDATE_PUBKEY, .ca_file = std::nullopt};
}

}  // namespace brevanto
