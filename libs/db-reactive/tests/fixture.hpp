#pragma once
// A real database file in a temp dir behind the pool, sinks that record what they are given, and
// condition waits that let virtual time pass instead of wall-clock time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/testing.hpp"
#include "db-core/connect.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/query_event.hpp"
#include "test-support/temp_dir.hpp"

namespace db_reactive::testing {

using nlohmann::json;

class RecordingSink : public EventSink {
 public:
  std::expected<void, std::string> deliver(const QueryEvent& event) override {
    std::shared_ptr<std::function<void()>> hook;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(std::string("live query renderer has closed"));
      events_.push_back(event);
      hook = on_deliver_;
    }
    changed_.notify_all();
    if (hook) (*hook)();
    return {};
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Runs after each delivery, on the delivering thread.
  void on_deliver(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_deliver_ = std::make_shared<std::function<void()>>(std::move(hook));
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<QueryEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The rows of the last event as JSON ("error: <message>" for an error event).
  json last() const {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return nullptr;
    if (const auto* result = std::get_if<QueryEvent::Result>(&events_.back().value)) return json(result->rows);
    return "error: " + std::get<QueryEvent::Error>(events_.back().value).message;
  }

  // Threaded tests: waits (bounded) until `done()` holds, re-checking after every delivery.
  bool wait_until(const std::function<bool(const RecordingSink&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      lock.unlock();
      const bool ok = done(*this);
      lock.lock();
      return ok;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<QueryEvent> events_;
  std::shared_ptr<std::function<void()>> on_deliver_;  // shared, so that its state persists between calls
  bool closed_ = false;
};

inline json rows_of(const QueryEvent& event) {
  if (const auto* result = std::get_if<QueryEvent::Result>(&event.value)) return json(result->rows);
  return "error: " + std::get<QueryEvent::Error>(event.value).message;
}

// Lets virtual time pass (the clock only moves when every task waits), so that the live-query loop
// handles everything announced so far.
inline async::Task<void> settle() { co_await async::sleep(std::chrono::milliseconds(200)); }

// Runs `body` on the paused clock with a fresh database file holding `schema`.
template <class Body>
void with_db(const std::string& schema, Body body) {
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> async::Task<void> {
    db_core::DbCoreConfig config{.max_connections = 4, .path = dir.path() / "app.db"};
    auto db = co_await db_core::db_core_connect(config);
    EXPECT_TRUE(db.has_value());
    if (!db) co_return;
    if (!schema.empty()) {
      auto created = co_await db_execute::execute_statement(*db, schema, {});
      EXPECT_TRUE(created.has_value()) << created.error().to_string();
    }
    co_await body(*db);
    co_await db->close();
  }());
}

inline async::Task<void> exec(db_core::Db db, std::string sql, db_execute::Params params = {}) {
  auto done = co_await db_execute::execute_statement(db, std::move(sql), std::move(params));
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
}

inline async::Task<json> read(db_core::Db db, std::string sql, db_execute::Params params = {}) {
  auto rows = co_await db_execute::execute_statement(db, std::move(sql), std::move(params));
  EXPECT_TRUE(rows.has_value()) << rows.error().to_string();
  co_return rows ? json(*rows) : json();
}

}  // namespace db_reactive::testing
