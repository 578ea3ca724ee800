#include "payload_chunks.hpp"

#include <memory>
#include <new>

#include "changes.hpp"

namespace rezavoviv_ext {
namespace {

enum Column { kPayloadSize, kRows, kWatermark, kIsFinal, kDbVersionMin, kUntil };

struct Table {
  sqlite3_vtab base{};
  sqlite3* db = nullptr;
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  std::unique_ptr<PendingChunks> pending;
  std::optional<Chunk> chunk;
  std::int64_t until = 0;
  std::int64_t row = 0;
};

// Runs `body`; a failure becomes the virtual table's error message and SQLite code.
template <class Body>
int guarded(sqlite3_vtab* vtab, Body body) {
  try {
    body();
    return SQLITE_OK;
  } catch (const Fail& f) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", f.failure.message.c_str());
    return f.failure.code;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("rezavoviv: %s", e.what());
    return SQLITE_ERROR;
  }
}

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(
      db, "CREATE TABLE x(payload_size INTEGER, rows INTEGER, watermark_db_version INTEGER, is_final INTEGER, "
          "db_version_min INTEGER, until_db_version HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* table = new (std::nothrow) Table();
  if (table == nullptr) return SQLITE_NOMEM;
  table->db = db;
  *out = &table->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<Table*>(vtab);
  return SQLITE_OK;
}

int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  info->idxNum = 0;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == kUntil && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.usable) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->idxNum = 1;
      break;
    }
  }
  info->estimatedCost = 1000;
  return SQLITE_OK;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) Cursor();
  if (cursor == nullptr) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cur) {
  delete reinterpret_cast<Cursor*>(cur);
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* cur, int idx_num, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<Cursor*>(cur);
  auto* table = reinterpret_cast<Table*>(cur->pVtab);
  return guarded(cur->pVtab, [&] {
    cursor->until = idx_num == 1 && argc == 1 ? sqlite3_value_int64(argv[0]) : 0;
    cursor->pending = std::make_unique<PendingChunks>(table->db, cursor->until, /*with_rows=*/false);
    cursor->row = 0;
    cursor->chunk = cursor->pending->next(setting_integer(table->db, "send_dbversion"));
  });
}

int next(sqlite3_vtab_cursor* cur) {
  auto* cursor = reinterpret_cast<Cursor*>(cur);
  return guarded(cur->pVtab, [&] {
    const auto after = cursor->chunk->db_version_max;
    cursor->chunk = cursor->chunk->is_final ? std::nullopt : cursor->pending->next(after);
    ++cursor->row;
  });
}

int eof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<Cursor*>(cur)->chunk ? 0 : 1; }

int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int index) {
  const auto* cursor = reinterpret_cast<Cursor*>(cur);
  const auto& chunk = *cursor->chunk;
  switch (index) {
    case kPayloadSize: sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(chunk.payload_size)); break;
    case kRows: sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(chunk.changes.size())); break;
    case kWatermark: sqlite3_result_int64(ctx, chunk.watermark); break;
    case kIsFinal: sqlite3_result_int(ctx, chunk.is_final ? 1 : 0); break;
    case kDbVersionMin: sqlite3_result_int64(ctx, chunk.db_version_min); break;
    default: sqlite3_result_int64(ctx, cursor->until); break;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
  *out = reinterpret_cast<Cursor*>(cur)->row;
  return SQLITE_OK;
}

sqlite3_module module_definition() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only
  m.xConnect = connect;
  m.xBestIndex = best_index;
  m.xDisconnect = disconnect;
  m.xDestroy = disconnect;
  m.xOpen = open;
  m.xClose = close;
  m.xFilter = filter;
  m.xNext = next;
  m.xEof = eof;
  m.xColumn = column;
  m.xRowid = rowid;
  return m;
}

const sqlite3_module kModule = module_definition();

}  // namespace

int register_payload_chunks(sqlite3* db) {
  return sqlite3_create_module_v2(db, "rezavoviv_payload_chunks", &kModule, nullptr, nullptr);
}

}  // namespace rezavoviv_ext
