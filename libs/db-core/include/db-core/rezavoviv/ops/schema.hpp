#pragma once
// Table-level sync operations on a connection the caller holds: put tables under sync, ask whether one
// is, bracket a schema change, test for unsent local changes, undo a failed cleanup. None opens a
// transaction or keeps state; a failed statement is RezavovivError::Database with the access layer's
// error unchanged.
#include <expected>
#include <string>
#include <vector>

#include "async/core.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rezavoviv/interrupt.hpp"
#include "rezavoviv/error.hpp"
#include "rezavoviv/table_spec.hpp"

namespace db_core::rezavoviv_ops {

template <class T>
using Result = std::expected<T, ::rezavoviv::RezavovivError>;

// rezavoviv_init for each enabled spec in order, each armed on `handle`; stops at the first failure
// (a failed disarming replaces the statement's outcome). Tables initialised before stay initialised.
async::Task<Result<void>> rezavoviv_init_table(PooledConnection& conn,
                                               std::vector<::rezavoviv::RezavovivTableSpec> tables,
                                               InterruptHandle& handle);
async::Task<Result<bool>> rezavoviv_ask_is_enabled(PooledConnection& conn, std::string table);
async::Task<Result<void>> rezavoviv_call_begin_alter(PooledConnection& conn, std::string table);
async::Task<Result<void>> rezavoviv_call_commit_alter(PooledConnection& conn, std::string table);
// A change of this site above the send cursor (send_dbversion, 0 when missing) exists.
async::Task<Result<bool>> rezavoviv_has_local_changes(PooledConnection& conn);
Result<bool> has_local_changes(Connection& conn);
// "ROLLBACK TO rezavoviv_cleanup; RELEASE rezavoviv_cleanup" in one execution.
async::Task<Result<void>> rezavoviv_cleanup_rollback(PooledConnection& conn);

}  // namespace db_core::rezavoviv_ops
