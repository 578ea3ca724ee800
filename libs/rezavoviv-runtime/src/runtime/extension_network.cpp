#include "rezavoviv-runtime/extension_network.hpp"

#include "db-core/rezavoviv/ops/payload.hpp"
#include "rezavoviv/api.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"
#include "db-core/rezavoviv/ops/session.hpp"
#include "db-core/rezavoviv/ops/transport.hpp"

namespace rezavoviv_runtime {

namespace ops = db_core::rezavoviv_ops;

namespace {

RezavovivRuntimeError step_error(const ops::SyncStepError& error) {
  if (error.is_busy()) return RezavovivRuntimeError(RezavovivRuntimeError::Kind::local_status_busy);
  return RezavovivRuntimeError(error.error());
}

}  // namespace

std::shared_ptr<ExtensionNetwork> ExtensionNetwork::for_database(db_core::Db db) {
  auto* members = ops::sync_members(db);
  if (members == nullptr) return nullptr;
  return std::shared_ptr<ExtensionNetwork>(new ExtensionNetwork(std::move(db), *members));
}

std::shared_ptr<ops::SyncMembers> ExtensionNetwork::members() const {
  return std::shared_ptr<ops::SyncMembers>(std::make_shared<db_core::Db>(db_), members_);
}

async::Task<RuntimeResult<void>> ExtensionNetwork::connect(const RezavovivRuntimeConfig& config) {
  auto connected = co_await ops::rezavoviv_network_connect(db_, config);
  if (!connected) co_return std::unexpected(step_error(connected.error()));
  co_return RuntimeResult<void>{};
}

async::Task<RezavovivNetwork::ReleaseSteps> ExtensionNetwork::release(bool cleanup) {
  ReleaseSteps steps;
  if (cleanup) {
    if (auto cleaned = co_await ops::rezavoviv_network_cleanup_call(db_); !cleaned)
      steps.cleanup.emplace(std::move(cleaned.error()));
  }
  if (auto down = co_await ops::rezavoviv_pool_teardown(db_); !down) steps.terminate = step_error(down.error());
  if (auto closed = co_await ops::rezavoviv_close_sync_connection(db_); !closed) steps.close.emplace(std::move(closed.error()));
  co_return steps;
}

async::Task<RuntimeResult<void>> ExtensionNetwork::logout() {
  auto guard = co_await ops::rezavoviv_lock_sync_connection(db_);
  if (!guard) co_return std::unexpected(RezavovivRuntimeError(std::move(guard.error())));
  auto logged_out = co_await ops::run_armed(*members_->interrupt_handle, guard->connection(), [](db_core::Connection& c) {
    return ::rezavoviv::rezavoviv_network_logout(c);
  });
  ops::rezavoviv_release_single_connection(db_, *guard);
  if (!logged_out) co_return std::unexpected(RezavovivRuntimeError(std::move(logged_out.error())));
  co_return RuntimeResult<void>{};
}

async::Task<SyncResult<std::optional<bool>>> ExtensionNetwork::probe_unsent_changes() {
  // Only a sync connection nobody uses: the slot's lock free and a connection in it.
  auto permit = members_->slot.lock.try_lock();
  if (!permit || !members_->slot.connection) co_return std::optional<bool>{};
  auto unsent = co_await ops::rezavoviv_has_local_changes(*members_->slot.connection);
  if (!unsent) co_return std::unexpected(std::move(unsent.error()));
  co_return std::optional<bool>(*unsent);
}

bool ExtensionNetwork::interrupt_running() { return members_->interrupt_handle->interrupt(); }

async::Task<SyncResult<bool>> ExtensionNetwork::has_outbound_work() {
  auto guard = co_await ops::rezavoviv_lock_sync_connection(db_);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  SyncResult<bool> outcome = co_await ops::rezavoviv_has_local_changes(guard->connection());
  if (outcome && *outcome) {
    auto plan = co_await ops::rezavoviv_check_send_limit(guard->connection(), *members_->interrupt_handle);
    outcome = plan ? SyncResult<bool>(plan->chunks > 0) : SyncResult<bool>(std::unexpect, std::move(plan.error()));
  }
  ops::rezavoviv_release_single_connection(db_, *guard);
  co_return outcome;
}

async::Task<SyncResult<NetworkResult>> ExtensionNetwork::send_changes(std::function<bool()> cancel_requested) {
  auto guard = co_await ops::rezavoviv_lock_sync_connection(db_);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto sent =
      co_await ops::rezavoviv_send_changes(guard->connection(), *members_->interrupt_handle, std::move(cancel_requested));
  ops::rezavoviv_release_single_connection(db_, *guard);
  co_return sent;
}

async::Task<SyncResult<NetworkResult>> ExtensionNetwork::receive_changes() {
  auto guard = co_await ops::rezavoviv_lock_sync_connection(db_);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto received = co_await ops::rezavoviv_receive_changes(guard->connection(), *members_->interrupt_handle);
  ops::rezavoviv_release_single_connection(db_, *guard);
  co_return received;
}

}  // namespace rezavoviv_runtime
