#include "remote-hosts/remote_hosts.hpp"

#include <mutex>

#include <base/log.hpp>
#include <nlohmann/json.hpp>
#include <transcribe-sorvel/response.hpp>
#include <web-url/url.hpp>

namespace remote_hosts {

namespace {

constexpr std::string_view kTarget = "remote_hosts";

std::mutex g_mutex;
std::shared_ptr<const RemoteHosts> g_hosts = std::make_shared<const RemoteHosts>(RemoteHosts::defaults());

void log_refused(std::string_view key) { base::log::warn(kTarget, "remote_host_refused", {{"key", key}}); }

// One string entry: replaced when `value` is an acceptable URL.
bool read_url(const nlohmann::json& value, std::string& entry, bool https_only) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (!check_host_url(text, https_only)) return false;
  entry = text;
  return true;
}

bool read_url_list(const nlohmann::json& value, std::vector<std::string>& entry) {
  if (!value.is_array()) return false;
  std::vector<std::string> urls;
  for (const auto& item : value) {
    std::string url;
    if (!read_url(item, url, /*https_only=*/true)) return false;
    urls.push_back(std::move(url));
  }
  entry = std::move(urls);
  return true;
}

}  // namespace

RemoteHosts RemoteHosts::defaults() {
  RemoteHosts h;
  h.cloud_api_base = "https://api.brevanto.invalid";
  h.sign_in_base = "https://auth.brevanto.invalid";
  h.team_api_base = "https://team.brevanto.invalid";
  h.analytics_capture_url = "https://analytics.brevanto.invalid/capture/";
  h.update_endpoints = {"https://updates.brevanto.invalid/disabled"};
  h.github_api_base = "https://api.github.com";
  h.model_download_base = "https://models.corvane.ai";
  return h;
}

std::shared_ptr<const RemoteHosts> remote_hosts() {
  std::lock_guard lock(g_mutex);
  return g_hosts;
}

std::shared_ptr<const RemoteHosts> set_remote_hosts(std::shared_ptr<const RemoteHosts> hosts) {
  std::lock_guard lock(g_mutex);
  std::swap(g_hosts, hosts);
  return hosts;
}

std::expected<void, std::string> check_host_url(std::string_view url, bool https_only) {
  const auto parsed = web_url::parse_url(url);
  if (!parsed || !web_url::authority_is_whole(*parsed) || web_url::url_host(*parsed).empty())
    return std::unexpected("not an absolute URL with a host");
  if (parsed->scheme() == "https") return {};
  if (https_only) return std::unexpected("only https is allowed here");
  if (parsed->scheme() == "http" && transcribe_sorvel::is_loopback_http_url(url)) return {};
  return std::unexpected("must be https (http only to a loopback host)");
}

RemoteHosts read_remote_hosts(const nlohmann::json& hosts, RemoteHosts base) {
  if (hosts.is_null()) return base;
  if (!hosts.is_object()) {
    log_refused(kHostsSettingsMember);
    return base;
  }
  struct Entry {
    std::string_view key;
    std::string RemoteHosts::*url;
    bool https_only;
  };
  static constexpr Entry kEntries[] = {
      {"cloud_api_base", &RemoteHosts::cloud_api_base, false},
      {"sign_in_base", &RemoteHosts::sign_in_base, false},
      {"team_api_base", &RemoteHosts::team_api_base, false},
      {"analytics_capture_url", &RemoteHosts::analytics_capture_url, false},
      {"github_api_base", &RemoteHosts::github_api_base, false},
      {"model_download_base", &RemoteHosts::model_download_base, false},
  };
  for (const auto& entry : kEntries) {
    auto found = hosts.find(entry.key);
    if (found == hosts.end()) continue;
    if (!read_url(*found, base.*entry.url, entry.https_only)) log_refused(entry.key);
  }
  if (auto found = hosts.find("update_endpoints"); found != hosts.end())
    if (!read_url_list(*found, base.update_endpoints)) log_refused("update_endpoints");
  return base;
}

}  // namespace remote_hosts
