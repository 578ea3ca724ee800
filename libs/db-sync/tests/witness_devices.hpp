#pragma once
// Two devices of one account over the relay: each its own migrated app.db in the temp folder, both
// holding the same workspace key (as two devices sharing a recovery key do).
#include <gtest/gtest.h>

#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/runner.hpp>
#include <db-core/db.hpp>
#include <e2ee/keys.hpp>

#include "relay_witness.hpp"

namespace db_sync {

class WitnessDevicesTest : public RelayWitnessTest {
 protected:
  struct Device {
    std::filesystem::path path;
    std::optional<db_core::Connection> conn;
  };

  void SetUp() override {
    RelayWitnessTest::SetUp();
    for (auto* device : {&a_, &b_}) {
      device->path = dir_.path() / (device == &a_ ? "a.db" : "b.db");
      auto opened = db_core::Connection::open({.path = device->path});
      ASSERT_TRUE(opened.has_value());
      device->conn.emplace(std::move(*opened));
      ASSERT_TRUE(db_app::run_app_migrations(*device->conn, false, nullptr).has_value());
    }
    key_.emplace(*e2ee::e2ee_workspace_key_generate());
  }

  e2ee::WorkspaceKeyRing ring() const { return {.current = key_->clone(), .earlier = {}}; }
  db_app::WorkspaceKeyRings rings() const {
    db_app::WorkspaceKeyRings out;
    out.emplace(account_.id, ring());
    return out;
  }

  // `rows` organizations edited on `device` and sealed there: their versions wait for the witness.
  void seal_rows(Device& device, int rows, int first = 0) {
    for (int i = first; i < first + rows; ++i)
      exec(device, "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) + "', '" +
                       account_.id + "', 'name " + std::to_string(i) + "')");
    auto published = db_app::replica_publish_all(*device.conn, rings(), {});
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
  }
  static void exec(Device& device, const std::string& sql) {
    ASSERT_TRUE(device.conn->execute(sql).has_value()) << sql;
  }
  static std::int64_t count(Device& device, const std::string& sql) {
    auto stmt = device.conn->prepare(sql);
    EXPECT_TRUE(stmt.has_value() && *stmt->step()) << sql;
    return stmt->column_int64(0);
  }
  std::int64_t cursor(Device& device) {
    return count(device, "SELECT coalesce(max(last_sequence), 0) FROM e2ee_witness_state WHERE workspace_id = '" +
                             account_.id + "'");
  }

  // Runs `body(db)` on a paused clock over a pool on the device's file.
  template <class T, class Body>
  T on(Device& device, Body body) {
    return run([](std::filesystem::path path, Body body) -> async::Task<T> {
      auto db = db_core::Db::open_lazy({.path = path}, {});
      auto outcome = co_await body(db);
      co_await db.close();
      co_return outcome;
    }(device.path, std::move(body)));
  }
  std::size_t requests_with(std::string_view method) const {
    std::size_t n = 0;
    for (const auto& request : proxy_->requests()) n += request.method == method ? 1 : 0;
    return n;
  }

  Device a_;
  Device b_;
  std::optional<e2ee::WorkspaceKey> key_;
};

}  // namespace db_sync
