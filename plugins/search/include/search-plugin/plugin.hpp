#pragma once
// The "search" plugin: no commands. Its set-up opens the search index in the base directory that the
// settings plugin fixed (register it after "settings") and manages SearchPluginState. When the index
// cannot be opened it logs a warning and manages nothing: the application starts without search.
#include "search-plugin/search_index.hpp"

#include <host/plugin.hpp>

#include <memory>

namespace search_plugin {

struct SearchPluginState {
  std::shared_ptr<SearchIndex> index;
};

host::Plugin init_search_plugin();

}  // namespace search_plugin
