#include "fts5_api.hpp"

namespace search_plugin {

std::expected<fts5_api*, std::string> find_fts5_api(sqlite3* db) {
  fts5_api* fts5 = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return std::unexpected(sqlite3_errmsg(db));
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&fts5), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!fts5) return std::unexpected(std::string("FTS5 is not available"));
  return fts5;
}

}  // namespace search_plugin
