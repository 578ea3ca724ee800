#pragma once
// A real SQLite file in a temp dir, migrated up to a chosen point of the list.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "db-app/migration_list.hpp"
#include "db-app/runner.hpp"
#include "db-core/sqlite.hpp"
#include "db-migrate/apply.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/schema_compat.hpp"
#include "test-support/temp_dir.hpp"

namespace db_app::testing {

// Every row of the query, its columns joined by "|", NULL as "<null>".
inline std::vector<std::string> rows_on(db_core::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().to_string());
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << row.error().to_string();
    if (!row || !*row) break;
    std::string line;
    for (int c = 0; c < stmt->column_count(); ++c) {
      if (c) line += "|";
      line += stmt->column_type(c) == db_core::ValueType::null ? "<null>" : stmt->column_text(c);
    }
    out.push_back(line);
  }
  return out;
}

class DatabaseTest : public ::testing::Test {
 public:
  void SetUp() override { conn_.emplace(open()); }

  db_core::Connection open() {
    auto conn = db_core::Connection::open({.path = dir_.path() / "app.db"});
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
  }

  db_core::Connection& conn() { return *conn_; }

  void exec(const std::string& sql) {
    auto done = conn().execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().to_string() << "\n" << sql;
  }

  std::int64_t integer(const std::string& sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().to_string());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return stmt->column_int64(0);
  }

  std::string text(const std::string& sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().to_string());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return stmt->column_type(0) == db_core::ValueType::null ? "<null>" : stmt->column_text(0);
  }

  std::vector<std::string> rows(const std::string& sql) { return rows_on(conn(), sql); }


  // Applies the migrations of the list up to and including list position `last` (1-based,
  // stored order), as a build whose list ended there would have.
  void apply_prefix(std::size_t last) {
    auto steps = app_migration_steps().subspan(0, last);
    auto resolved = db_migrate::resolve_migration_steps(steps, db_migrate::is_synced_table);
    ASSERT_TRUE(resolved.has_value());
    ASSERT_TRUE(db_migrate::ensure_bookkeeping_table(conn()).has_value());
    ASSERT_TRUE(db_migrate::ensure_schema_compat_table(conn()).has_value());
    auto options = db_migrate::build_step_options(*resolved);
    db_migrate::ApplyContext context{conn(), options, false};
    for (const auto& entry : *resolved) {
      auto applied = db_migrate::apply_migration(context, entry.migration);
      ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
  }

  void migrate() {
    auto migrated = run_app_migrations(conn(), false, nullptr);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().to_string();
  }

  test_support::TempDir dir_;
  std::optional<db_core::Connection> conn_;
};

}  // namespace db_app::testing
