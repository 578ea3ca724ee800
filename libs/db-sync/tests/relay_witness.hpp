#pragma once
// The sync relay in process (a temp folder, its own runtime) as the witness, with a FaultProxy in front
// for the faults, and a client of the account's workspace that talks to the proxy.
#include <gtest/gtest.h>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-sync/witness/request.hpp"
#include "test-support/fault_proxy.hpp"
#include "test-support/temp_dir.hpp"

namespace db_sync {

using test_support::FaultProxy;

class RelayWitnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = relay_runtime_.block_on(server_.listen("127.0.0.1", 0)).value();
    proxy_.emplace("http://127.0.0.1:" + std::to_string(port_));
    client_ = witness_endpoint_validate({proxy_->url("/witness/" + account_.id), account_.token}, account_.id).value();
  }
  void TearDown() override {
    proxy_.reset();
    relay_runtime_.block_on(server_.stop());
  }

  // Runs the client on a paused clock: retry sleeps pass at once.
  template <class T>
  T run(async::Task<T> task) {
    return async::testing::run_paused(std::move(task));
  }
  WitnessResult<ReadPage> read(std::uint64_t after = 0, std::optional<std::uint64_t> through = std::nullopt,
                               CancelSignal cancel = {}) {
    return run(witness_read_page(client_, after, through, cancel));
  }
  WitnessResult<PublishResponse> publish(PublishRequest request) {
    return run(witness_publish(client_, std::move(request), CancelSignal{}));
  }
  void publish_events(int count) {
    PublishRequest request{.initialize = true};
    for (int i = 0; i < count; ++i) {
      const std::string payload = "payload-" + std::to_string(i);
      request.events.push_back({"r" + std::to_string(i), test_support::witness_edits::payload_hash(payload), payload});
    }
    ASSERT_TRUE(publish(std::move(request)).has_value());
  }
  FaultProxy::RuleId on_read(FaultProxy::Action action, std::optional<std::size_t> times = std::nullopt) {
    return proxy_->add_rule({.method = "GET", .path_prefix = "/witness/", .times = times}, std::move(action));
  }
  std::size_t requests() const { return proxy_->requests().size(); }
  // Whole seconds the clock moved since `start` (it runs between the paused stretches, for microseconds).
  static std::int64_t elapsed_seconds(async::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::seconds>(async::Clock::global().now() - start).count();
  }

  test_support::TempDir dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "laptop").value();
  async::Runtime relay_runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
  std::optional<FaultProxy> proxy_;
  WitnessClient client_;
};

}  // namespace db_sync
