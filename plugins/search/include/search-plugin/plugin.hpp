#pragma once
// The "search" plugin. Its set-up opens the search index in the base directory that the settings
// plugin fixed (register it after "settings") and manages SearchPluginState. When the index cannot be
// opened it logs a warning and manages nothing: the application starts without search, and the
// commands say so.
//
// Commands (errors logged under target "full_text_search"):
//   search {query: SearchQuery} -> SearchResults   run on an app.db connection's thread (the managed
//                                                  Db; on the blocking pool without one), one search
//                                                  at a time, its hits checked there: a deleted or
//                                                  missing entity is dropped, a locked session loses
//                                                  its excerpt
//   search_status -> SearchStatus
#include "search-plugin/query_compiler.hpp"
#include "search-plugin/search_index.hpp"

#include <async/mutex.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <memory>

namespace search_plugin {

struct SearchPluginState {
  std::shared_ptr<SearchIndex> index;
  std::shared_ptr<TermSplitter> splitter;
  // Taken by a search for its time on an app.db connection: the index answers one query at a time,
  // and searches typed in quick succession wait here holding no connection.
  std::shared_ptr<async::Mutex> searching = std::make_shared<async::Mutex>();
};

host::Plugin init_search_plugin();

// Declares "allow-<command>" and "deny-<command>" for every command of the plugin and grants the
// main window all of them.
void grant_main_window(host::PermissionTables& tables);

}  // namespace search_plugin
