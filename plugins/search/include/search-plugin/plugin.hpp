#pragma once
// The "search" plugin. Its set-up opens the search index in the base directory that the settings
// plugin fixed (register it after "settings") and manages SearchPluginState. When the index cannot be
// opened it logs a warning and manages nothing: the application starts without search, and the
// commands say so.
//
// Commands (on the blocking pool; errors logged under target "full_text_search"):
//   search {query: SearchQuery} -> SearchResults   hits checked against app.db (the managed Db): a
//                                                  deleted or missing entity is dropped, a locked
//                                                  session loses its excerpt
//   search_status -> SearchStatus
#include "search-plugin/query_compiler.hpp"
#include "search-plugin/search_index.hpp"

#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <memory>

namespace search_plugin {

struct SearchPluginState {
  std::shared_ptr<SearchIndex> index;
  std::shared_ptr<TermSplitter> splitter;
};

host::Plugin init_search_plugin();

// Declares "allow-<command>" and "deny-<command>" for every command of the plugin and grants the
// main window all of them.
void grant_main_window(host::PermissionTables& tables);

}  // namespace search_plugin
