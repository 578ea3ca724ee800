#pragma once
// The suspension generation of the runtime: a counter that starts at 0 and only ever grows by one,
// with a wake-all signal raised after every increment. A long RezavOviv configuration takes a new
// value when it begins and is current while the counter still holds it; every suspension, stop and
// later configuration moves the counter on.
#include <atomic>
#include <cstdint>

#include "async/core.hpp"
#include "db-sync/e2ee_sync/service.hpp"

namespace db_plugin {

class SuspensionGeneration {
 public:
  // One more; every task waiting on `changed` at this moment wakes. The new value.
  std::uint64_t advance();
  std::uint64_t current() const { return value_.load(); }
  // Stores nothing: a waiter arms before it reads the counter (`wait_for_generation_change`).
  const db_sync::WakeAllSignal& changed() const { return changed_; }

 private:
  std::atomic<std::uint64_t> value_{0};
  db_sync::WakeAllSignal changed_;
};

// Completes as soon as the counter differs from `expected`: armed on the signal before every read, so
// an increment after the read still ends the wait.
async::Task<void> wait_for_generation_change(const SuspensionGeneration& generation, std::uint64_t expected);

}  // namespace db_plugin
