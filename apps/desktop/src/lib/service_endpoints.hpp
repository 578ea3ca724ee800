#pragma once
// Where usage analytics and the updater reach their servers: the hosts table's
// `analytics_capture_url` and `update_endpoints` (libs/remote-hosts; read from settings.json by
// start_services before the application is built, so call these after it), with the build settings
// BREVANTO_ANALYTICS_KEY (empty by default: no analytics backend, nothing is sent) and
// BREVANTO_UPDATE_PUBKEY (the project's minisign public key).
#include <analytics/client.hpp>
#include <updater/check.hpp>

#include <optional>

namespace brevanto {

// None when the build carries no analytics key.
std::optional<analytics::AnalyticsClientConfig> analytics_client_config();
updater::UpdaterConfig updater_config();

}  // namespace brevanto
