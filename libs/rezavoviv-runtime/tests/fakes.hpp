#pragma once
// Test doubles of the runtime's tests: hooks that count the cancel requests and answer a scripted pause
// query, and results the passes finish with.
#include <atomic>

#include "db-sync/e2ee_sync/hooks.hpp"
#include "rezavoviv-runtime/state.hpp"
#include "rezavoviv/network_results.hpp"

namespace rezavoviv_runtime::testing {

class CountingHooks final : public db_sync::RezavovivReplicaHooks {
 public:
  bool should_defer() const override { return defer.load(); }
  void reset() override { ++cancels; }
  async::Task<db_sync::WitnessResult<db_sync::BeforeSendOutcome>> before_send(db_core::Db) override {
    ++before_sends;
    co_return db_sync::BeforeSendOutcome::proceed;
  }
  async::Task<db_sync::WitnessResult<db_sync::AfterReceiveOutcome>> after_receive(
      db_core::Db, std::optional<db_app::NetworkReceiveResult>) override {
    ++after_receives;
    co_return db_sync::AfterReceiveOutcome{};
  }

  std::atomic<bool> defer{false};
  std::atomic<int> cancels{0};
  std::atomic<int> before_sends{0};
  std::atomic<int> after_receives{0};
};

// A copy of the state; `has_task` tells whether a background task's stop is stored.
struct ObservedState {
  RezavovivRuntimeState state;
  bool has_task = false;
};
inline ObservedState observe(RuntimeStateCell& shared) {
  return with_state(shared, [](RezavovivRuntimeState& s) {
    ObservedState seen;
    seen.has_task = static_cast<bool>(s.stop_background);
    seen.state.last_sync_at_ms = s.last_sync_at_ms;
    seen.state.config = s.config;
    seen.state.activity_log = s.activity_log;
    seen.state.last_error = s.last_error;
    seen.state.last_sync = s.last_sync;
    seen.state.consecutive_failures = s.consecutive_failures;
    seen.state.running = s.running;
    seen.state.network_initialized = s.network_initialized;
    seen.state.has_unsent_changes = s.has_unsent_changes;
    seen.state.last_error_kind = s.last_error_kind;
    return seen;
  });
}

inline rezavoviv::NetworkResult in_sync_result() {
  rezavoviv::NetworkReceiveResult receive;
  receive.complete = true;
  return rezavoviv::NetworkResult{std::nullopt, receive};
}

}  // namespace rezavoviv_runtime::testing
