#pragma once
// The record an application is named by (installed, using the microphone, in detection events),
// the application a running process stands for, the order application lists are handed out in, and
// the product family's own applications, which detection leaves out.
#include <json/schema.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

struct InstalledApp {
  std::string id;
  std::string name;
  bool operator==(const InstalledApp&) const = default;
};
constexpr auto json_schema(json::tag<InstalledApp>) {
  return json::record<InstalledApp>("InstalledApp", json::field("id", &InstalledApp::id),
                                    json::field("name", &InstalledApp::name));
}

// InstalledApp { id: "zoom", name: "Zoom" }
std::string debug_form(const InstalledApp& app);
std::string debug_form(const std::vector<InstalledApp>& apps);

// From a process's executable name: made valid UTF-8, trimmed, every trailing ".exe" removed,
// trimmed again; `id` the ASCII-lower-cased name. An empty name gives none.
std::optional<InstalledApp> app_for_process(std::string_view executable_name);

// The first entry per key stays; the result sorted by the bytes of `name` (stable).
std::vector<InstalledApp> unique_apps_by_name(std::vector<InstalledApp> candidates,
                                              const std::function<std::string(const InstalledApp&)>& key);

bool is_own_app(const InstalledApp& app);
std::vector<InstalledApp> without_own_apps(std::vector<InstalledApp> apps);

}  // namespace detect
