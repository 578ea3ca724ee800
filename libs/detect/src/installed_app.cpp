#include "detect/installed_app.hpp"

#include "detect/meeting_ax/text.hpp"

#include <base/utf8.hpp>
#include <json/error.hpp>

#include <algorithm>
#include <set>

namespace detect {


std::string debug_form(const InstalledApp& app) {
  return "InstalledApp { id: " + json::quoted_text(app.id) + ", name: " + json::quoted_text(app.name) + " }";
}

std::string debug_form(const std::vector<InstalledApp>& apps) {
  std::string out = "[";
  for (const auto& app : apps) {
    if (&app != &apps.front()) out += ", ";
    out += debug_form(app);
  }
  return out + "]";
}

std::optional<InstalledApp> app_for_process(std::string_view executable_name) {
  const auto valid = base::to_valid_utf8(executable_name);
  auto name = trim_text(valid);
  while (name.ends_with(".exe")) name.remove_suffix(4);
  name = trim_text(name);
  if (name.empty()) return std::nullopt;
  return InstalledApp{ascii_lower(name), std::string(name)};
}

std::vector<InstalledApp> unique_apps_by_name(std::vector<InstalledApp> candidates,
                                              const std::function<std::string(const InstalledApp&)>& key) {
  std::set<std::string> keys;
  std::vector<InstalledApp> out;
  for (auto& app : candidates)
    if (keys.insert(key(app)).second) out.push_back(std::move(app));
  std::stable_sort(out.begin(), out.end(), [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
  return out;
}

bool is_own_app(const InstalledApp& app) {
  static constexpr std::string_view kIds[] = {
      "com.corvane.dev",          "com.corvane.stable",         "com.corvane.staging",
      "com.corvane.nightly",      "ai.theosme.brevanto.dev",    "ai.theosme.brevanto.stable",
      "ai.theosme.brevanto.staging", "ai.theosme.brevanto.nightly"};
  static constexpr std::string_view kNames[] = {
      "velmor",          "corvane",          "brevanto",         "dalmeric",         "brevanto dev",
      "brevanto-dev",    "velmor staging",   "velmor nightly",   "corvane staging",  "corvane nightly",
      "brevanto staging", "brevanto nightly", "brevanto-staging", "brevanto-nightly", "dalmeric staging",
      "dalmeric nightly"};
  static constexpr std::string_view kPathFragments[] = {
      "/brevanto.app/",        "/brevanto staging.app/", "/brevanto nightly.app/", "/brevanto dev.app/",
      "/corvane.app/",         "/corvane staging.app/",  "/corvane nightly.app/",  "/dalmeric.app/",
      "/dalmeric staging.app/", "/dalmeric nightly.app/", "/velmor.app/",           "/velmor staging.app/",
      "/velmor nightly.app/"};
  const auto id = unicode_lower(app.id);
  const auto name = unicode_lower(app.name);
  auto equals = [](const std::string& text) { return [&text](std::string_view word) { return text == word; }; };
  return std::any_of(std::begin(kIds), std::end(kIds), equals(id)) ||
         std::any_of(std::begin(kNames), std::end(kNames), equals(name)) ||
         std::any_of(std::begin(kPathFragments), std::end(kPathFragments),
                     [&](std::string_view fragment) { return id.find(fragment) != std::string::npos; });
}

std::vector<InstalledApp> without_own_apps(std::vector<InstalledApp> apps) {
  std::erase_if(apps, is_own_app);
  return apps;
}

}  // namespace detect
