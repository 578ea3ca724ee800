#pragma once
// Where usage analytics and the updater reach their servers, from the build settings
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
