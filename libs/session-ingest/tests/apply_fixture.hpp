#pragma once
// A real app.db in a temp dir, migrated by the application's migrations, opened through the pool as the
// application opens it, with a plain connection beside it for arranging and inspecting rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "db-app/runner.hpp"
#include "db-core/connect.hpp"
#include "db-core/sqlite.hpp"
#include "session-ingest/apply.hpp"
#include "test-support/temp_dir.hpp"

namespace session_ingest::testing {

class ApplyDatabase : public ::testing::Test {
 public:
  void SetUp() override {
    auto conn = db_core::Connection::open({.path = path_});
    ASSERT_TRUE(conn) << conn.error().to_string();
    auto migrated = db_app::run_app_migrations(*conn, false, nullptr);
    ASSERT_TRUE(migrated) << migrated.error().to_string();
    check_.emplace(std::move(*conn));
    auto opened = runtime_.block_on(db_core::db_core_connect({.max_connections = 4, .path = path_}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (db_) runtime_.block_on(db_->close());
    runtime_.shutdown();
  }

  // "applied", "already_applied" or the error's text.
  std::string apply(const SessionIngestEnvelope& envelope, std::string workspace = "ws-1") {
    auto outcome = runtime_.block_on(apply_ingest_envelope(*db_, std::move(workspace), envelope));
    if (!outcome) return outcome.error().to_string();
    return *outcome == SessionIngestApplyResult::applied ? "applied" : "already_applied";
  }

  void exec(const std::string& sql) {
    auto done = check_->execute(sql);
    ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
  }

  // Every row of the query, columns joined by "|", NULL as "<null>".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto statement = check_->prepare(sql);
    EXPECT_TRUE(statement) << statement.error().to_string();
    if (!statement) return out;
    for (;;) {
      auto row = statement->step();
      EXPECT_TRUE(row) << row.error().to_string();
      if (!row || !*row) break;
      std::string line;
      for (int c = 0; c < statement->column_count(); ++c) {
        if (c) line += "|";
        line += statement->column_type(c) == db_core::ValueType::null ? "<null>" : statement->column_text(c);
      }
      out.push_back(line);
    }
    return out;
  }

  std::string value(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "<none>" : all.front();
  }

  // What the triggers queued for encrypted sync and for the search index.
  std::vector<std::string> queued() {
    auto out = rows("SELECT * FROM e2ee_dirty_rows ORDER BY 1, 2, 3");
    for (auto& row : rows("SELECT * FROM search_index_dirty ORDER BY 1, 2")) out.push_back(row);
    return out;
  }

  async::Runtime runtime_{async::Runtime::Options{.threads = 4}};
  test_support::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "app.db";
  std::optional<db_core::Connection> check_;
  std::optional<db_core::Db> db_;
};

}  // namespace session_ingest::testing
