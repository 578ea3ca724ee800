#pragma once
// The sync relay in process on loopback (its own temp folder and runtime) with one account, as the
// benchmarks' freshness witness.
#include <cstdint>
#include <memory>
#include <string>

#include <async/runtime.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-sync/witness/client.hpp"
#include "test-support/temp_dir.hpp"

struct LoopbackRelay {
  test_support::TempDir dir;
  std::unique_ptr<sync_relay::Store> store = sync_relay::Store::open(dir.path() / "relay").value();
  sync_relay::Relay relay{*store};
  sync_relay::NewAccount account = store->add_account(std::nullopt, "bench").value();
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  sync_relay::Server server{relay};
  std::uint16_t port = runtime.block_on(server.listen("127.0.0.1", 0)).value();
  ~LoopbackRelay() { runtime.block_on(server.stop()); }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/witness/" + account.id; }
  db_sync::WitnessClient client() const {
    return db_sync::witness_endpoint_validate({endpoint(), account.token}, account.id).value();
  }
};
