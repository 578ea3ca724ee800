#pragma once
// The hosts of the product's own services and of model downloads: one table with built-in defaults,
// read at start-up from the optional `hosts` object of settings.json (a page's save cannot change
// it). Defaults of the product's services sit under ".invalid", which never resolves, until a build
// names real ones. Tests point entries at 127.0.0.1 fakes with set_remote_hosts.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace remote_hosts {

struct RemoteHosts {
  std::string cloud_api_base;                 // the house cloud API (calendars, connections, tickets)
  std::string sign_in_base;                   // the sign-in service
  std::string team_api_base;                  // the team service
  std::string analytics_capture_url;          // where analytics events are posted
  std::vector<std::string> update_endpoints;  // the updater's manifests, tried in order (https only)
  std::string github_api_base;                // GitHub's REST API
  std::string model_download_base;            // the model download host

  static RemoteHosts defaults();
};

// The table in force (the defaults until replaced). Safe from any thread; the value never changes.
std::shared_ptr<const RemoteHosts> remote_hosts();
// Replaces the table; returns the previous one. The values are taken as they are: reading settings
// (read_remote_hosts) is where they are checked.
std::shared_ptr<const RemoteHosts> set_remote_hosts(std::shared_ptr<const RemoteHosts> hosts);

// An absolute "https://<host>..." URL, or, unless `https_only`, "http://" to a loopback host
// (localhost, 127.0.0.0/8, [::1]). Refused: the reason, which does not repeat the URL.
std::expected<void, std::string> check_host_url(std::string_view url, bool https_only = false);

// The table the `hosts` member of settings.json gives over `base`: each key of the table whose value
// passes check_host_url replaces its entry; a value that does not (or is no string, or for
// "update_endpoints" no array of strings) keeps the entry and logs `remote_host_refused` with the key,
// never the value. Keys the table does not have are skipped. `hosts` that is no object changes nothing
// (logged with the key "hosts"); null (no member) changes nothing silently.
RemoteHosts read_remote_hosts(const nlohmann::json& hosts, RemoteHosts base = RemoteHosts::defaults());

// The settings.json member the table is read from.
inline constexpr std::string_view kHostsSettingsMember = "hosts";

}  // namespace remote_hosts
