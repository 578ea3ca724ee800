#pragma once
// An application database in a temp dir, migrated by the real migrations, filled by a test's SQL and
// read through the pool as the database commands read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <async/runtime.hpp>
#include <db-app/runner.hpp>
#include <db-core/connect.hpp>
#include <test-support/temp_dir.hpp>

namespace agent_access::testing {

class MigratedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db_core::Connection::open({.path = path_});
    ASSERT_TRUE(conn.has_value());
    auto migrated = db_app::run_app_migrations(*conn, false, nullptr);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().to_string();
    conn_.emplace(std::move(*conn));
  }

  void TearDown() override {
    if (db_) runtime_.block_on(db_->close());
    conn_.reset();
    runtime_.shutdown();
  }

  void exec(const std::string& sql) {
    auto done = conn_->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().to_string() << "\n" << sql;
  }

  // The pool, opened on first use (after the test's rows are in).
  db_core::Db& db() {
    if (!db_) {
      auto opened = runtime_.block_on(db_core::db_core_connect({.max_connections = 6, .path = path_}));
      if (!opened) throw std::runtime_error(opened.error().to_string());
      db_.emplace(std::move(*opened));
    }
    return *db_;
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }

  // The database file's bytes, its write-ahead log included.
  std::string stored_bytes() const {
    std::string out;
    for (const auto& file : {path_, std::filesystem::path(path_.string() + "-wal")}) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out += bytes.str() + "|";
    }
    return out;
  }

  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
  test_support::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "app.db";
  std::optional<db_core::Connection> conn_;
  std::optional<db_core::Db> db_;
};

}  // namespace agent_access::testing
