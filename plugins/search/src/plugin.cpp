#include "search-plugin/plugin.hpp"

#include <base/log.hpp>
#include <settings-plugin/startup_snapshot.hpp>

namespace search_plugin {

host::Plugin init_search_plugin() {
  host::Plugin plugin;
  plugin.name = "search";
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
    if (!snapshot) {
      base::log::warn("search", "search_index_unavailable", {{"error", "the base directory is not known"}});
      return {};
    }
    auto index = SearchIndex::open(snapshot->base);
    if (!index) {
      base::log::warn("search", "search_index_unavailable", {{"error", index.error().message}});
      return {};
    }
    app.manage(SearchPluginState{std::make_shared<SearchIndex>(std::move(*index))});
    return {};
  };
  return plugin;
}

}  // namespace search_plugin
