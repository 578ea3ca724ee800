#pragma once
// rezavoviv_payload_chunks: an eponymous table-valued function over the pending local changes, one row
// per chunk the next send would post (changes.hpp), with the columns payload_size, rows,
// watermark_db_version, is_final, db_version_min and the hidden until_db_version (0 or absent: every
// pending change). Chunks are built as they are read, so a LIMIT reads only what it needs.
#include "sql.hpp"

namespace rezavoviv_ext {

int register_payload_chunks(sqlite3* db);

}  // namespace rezavoviv_ext
