#pragma once
// The statements of a search on the index's connection (the caller holds the index's lock).
#include "search-plugin/search_index.hpp"

#include <db-core/sqlite.hpp>

namespace search_plugin {

inline constexpr const char* kSearchTimeout = "search took too long; try more specific words";

std::expected<IndexHits, SearchIndexError> run_query(db_core::Connection& conn, const CompiledQuery& query);

}  // namespace search_plugin
