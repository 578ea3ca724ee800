#include <gtest/gtest.h>

#include <thread>

#include <future>
#include <async/runtime.hpp>

#include "db-sync/lib.hpp"

namespace db_sync {
namespace {

// The runtime a task spawned from `spawn_from` (a plain thread when null) ran on.
async::Runtime* runtime_of_spawn(async::Runtime* spawn_from) {
  std::promise<async::Runtime*> ran_on;
  auto task = [&ran_on]() -> async::Task<void> {
    ran_on.set_value(async::Runtime::current());
    co_return;
  };
  if (spawn_from) {
    spawn_from->block_on([&]() -> async::Task<void> {
      db_sync_spawn(task());
      co_return;
    }());
  } else {
    std::thread plain([&] { db_sync_spawn(task()); });
    plain.join();
  }
  return ran_on.get_future().get();
}

TEST(DbSyncRuntimeHandle, SpawnsOnTheCallersRuntimeElseTheStoredOne) {
  // The slot is process-wide and set once: the stored runtime lives as long as the process.
  static auto* application = new async::Runtime(async::Runtime::Options{.threads = 1, .blocking_threads = 1});
  set_db_sync_runtime_handle(application->executor());
  async::Runtime other(async::Runtime::Options{.threads = 1, .blocking_threads = 1});
  set_db_sync_runtime_handle(other.executor());  // the first handle stays
  std::optional<async::Executor> stored;
  std::thread([&] { stored = db_sync_runtime_handle(); }).join();
  EXPECT_TRUE(stored.has_value());
  EXPECT_EQ(runtime_of_spawn(nullptr), application);
  EXPECT_EQ(runtime_of_spawn(&other), &other);
}

}  // namespace
}  // namespace db_sync
