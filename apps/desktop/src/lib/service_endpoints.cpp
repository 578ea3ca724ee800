#include "lib/service_endpoints.hpp"

#include "lib/analytics_key.hpp"

#include <remote-hosts/remote_hosts.hpp>

#ifndef BREVANTO_UPDATE_PUBKEY
#define BREVANTO_UPDATE_PUBKEY ""
#endif

namespace brevanto {

std::optional<analytics::AnalyticsClientConfig> analytics_client_config() {
  const std::string key(analytics_build_key());
  if (key.empty()) return std::nullopt;
  return analytics::AnalyticsClientConfig{
      .api_key = key, .capture_url = remote_hosts::remote_hosts()->analytics_capture_url, .ca_file = std::nullopt};
}

updater::UpdaterConfig updater_config() {
  return updater::UpdaterConfig{
      .endpoints = remote_hosts::remote_hosts()->update_endpoints, .pubkey = BREVANTO_UPDATE_PUBKEY, .ca_file = std::nullopt};
}

}  // namespace brevanto
