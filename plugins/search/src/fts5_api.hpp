#pragma once
// The FTS5 extension interface of a database connection, for its tokenizers and ranking functions.
#include <sqlite3.h>

#include <expected>
#include <string>

namespace search_plugin {

std::expected<fts5_api*, std::string> find_fts5_api(sqlite3* db);

}  // namespace search_plugin
