#include "db-sync/e2ee_sync/service.hpp"

#include <limits>

#include <base/log.hpp>
#include <base/panic.hpp>

namespace db_sync {

namespace {
constexpr std::string_view kLogTarget = "db_sync::e2ee_sync";
}

WakeAllSignal::WakeAllSignal() : sender_(async::watch<std::uint64_t>(0).first) {}

void WakeAllSignal::raise() const {
  // send_modify wakes the armed waiters whether or not any receiver is left.
  sender_.send_modify([](std::uint64_t& raised) { ++raised; });
}

async::Task<void> WakeAllSignal::Armed::wait() {
  // The sender lives as long as the service, so the wait ends only with a raise.
  (void)co_await receiver_.changed();
}

ReplicaRunGuard::~ReplicaRunGuard() {
  if (service_) service_->replica_run_end(id_);
}

void E2eeSyncService::register_rezavoviv_activity(std::string_view activity, std::string_view key) {
  bool inserted = false;
  {
    std::unique_lock lock(activities_mutex_);
    inserted = activities_.emplace(std::string(activity), std::string(key)).second;
  }
  if (inserted) activity_generation_.fetch_add(1);
  activity_changed_.raise();
}

bool E2eeSyncService::rezavoviv_activity_is_registered(std::string_view activity, std::string_view key) const {
  std::shared_lock lock(activities_mutex_);
  return activities_.contains(std::pair{std::string(activity), std::string(key)});
}

bool E2eeSyncService::remove_rezavoviv_activity(std::string_view activity, std::string_view key) {
  std::unique_lock lock(activities_mutex_);
  const bool removed = activities_.erase(std::pair{std::string(activity), std::string(key)}) > 0;
  return removed && activities_.empty();
}

bool E2eeSyncService::rezavoviv_activity_named(std::string_view activity) const {
  std::shared_lock lock(activities_mutex_);
  const auto first = activities_.lower_bound(std::pair{std::string(activity), std::string()});
  return first != activities_.end() && first->first == activity;
}

bool E2eeSyncService::rezavoviv_activity_active() const {
  std::shared_lock lock(activities_mutex_);
  return !activities_.empty();
}

std::expected<void, e2ee::E2eeError> E2eeSyncService::install_workspace_keys(std::string_view workspace_id,
                                                                             const e2ee::RecoveryKey& root_secret,
                                                                             WorkspaceKeyRings shared_rings) {
  auto own = e2ee::e2ee_workspace_key(root_secret, workspace_id);
  if (!own) return std::unexpected(own.error());
  shared_rings.insert_or_assign(std::string(workspace_id), e2ee::WorkspaceKeyRing{.current = std::move(*own), .earlier = {}});
  auto installed = std::make_shared<const WorkspaceKeyRings>(std::move(shared_rings));
  {
    std::unique_lock lock(config_mutex_);
    std::swap(workspace_keys_, installed);
  }
  // `installed` now holds the old map: released here, outside the lock (its keys wiped when the
  // last run holding it ends).
  installed.reset();
  request_reconciliation();
  return {};
}

std::optional<e2ee::WorkspaceKey> E2eeSyncService::e2ee_sync_workspace_lookup(std::string_view workspace_id) const {
  const auto keys = e2ee_key_map();
  const auto ring = keys->find(workspace_id);
  if (ring == keys->end()) return std::nullopt;
  return ring->second.current.clone();
}

bool E2eeSyncService::e2ee_sync_workspace_known(std::string_view workspace_id) const {
  return e2ee_key_map()->contains(workspace_id);
}

SharedKeyRings E2eeSyncService::e2ee_key_map() const {
  std::shared_lock lock(config_mutex_);
  return workspace_keys_;
}

std::optional<WitnessClient> E2eeSyncService::witness_client_lookup(std::string_view workspace_id) const {
  std::shared_lock lock(config_mutex_);
  const auto client = witness_clients_.find(workspace_id);
  if (client == witness_clients_.end()) return std::nullopt;
  return client->second;
}

WitnessClients E2eeSyncService::witness_client_map_clone() const {
  std::shared_lock lock(config_mutex_);
  return witness_clients_;
}

ReplicaConfigSnapshot E2eeSyncService::replica_config_snapshot() const {
  std::shared_lock lock(config_mutex_);
  return {workspace_keys_, witness_clients_, state_};
}

ReplicaState E2eeSyncService::replica_state() const {
  std::shared_lock lock(config_mutex_);
  return state_;
}

void E2eeSyncService::replica_configure(WitnessClients witness_clients, ReplicaState state) {
  replica_run_cancel();
  {
    std::unique_lock lock(config_mutex_);
    std::swap(witness_clients_, witness_clients);
    state_ = state;
  }
  config_changed_.raise();
  request_reconciliation();
}

void E2eeSyncService::replica_set_active(WitnessClients witness_clients) {
  replica_configure(std::move(witness_clients), ReplicaState::active);
  request_replica_sync();
}

void E2eeSyncService::replica_reset() {
  replica_run_cancel();
  auto keys = std::make_shared<const WorkspaceKeyRings>();
  WitnessClients clients;
  {
    std::unique_lock lock(config_mutex_);
    std::swap(workspace_keys_, keys);
    std::swap(witness_clients_, clients);
    state_ = ReplicaState::off;
  }
  keys.reset();
  config_changed_.raise();
  sync_requested_.notify_waiters();
  replica_status_update([](ReplicaSyncStatus& status) { status = {}; });
  raise_reconciled_epoch(requested_epoch());
}

std::uint64_t E2eeSyncService::request_reconciliation() {
  const auto before = requested_epoch_.fetch_add(1);
  if (before == std::numeric_limits<std::uint64_t>::max()) base::panic("E2EE reconciliation epoch overflowed");
  return before + 1;
}

void E2eeSyncService::raise_reconciled_epoch(std::uint64_t epoch) {
  auto current = reconciled_epoch_.load();
  while (current < epoch && !reconciled_epoch_.compare_exchange_weak(current, epoch)) {
  }
}

ReplicaRunGuard E2eeSyncService::replica_run_begin() {
  const auto id = run_counter_.fetch_add(1) + 1;
  CancelSignal signal;
  std::optional<std::pair<std::uint64_t, CancelSignal>> previous;
  {
    std::lock_guard lock(run_mutex_);
    previous = std::exchange(current_run_, std::pair{id, signal});
  }
  return ReplicaRunGuard(shared_from_this(), std::move(signal), id);
}

void E2eeSyncService::replica_run_end(std::uint64_t id) {
  std::optional<std::pair<std::uint64_t, CancelSignal>> ended;
  {
    std::lock_guard lock(run_mutex_);
    if (current_run_ && current_run_->first == id) ended = std::exchange(current_run_, std::nullopt);
  }
  if (ended) run_ended_.raise();
}

void E2eeSyncService::replica_run_cancel() {
  std::optional<CancelSignal> current;
  {
    std::lock_guard lock(run_mutex_);
    if (current_run_) current = current_run_->second;
  }
  // The token wakes its waiters only on the call that set it.
  if (current) current->cancel();
}

std::optional<std::uint64_t> E2eeSyncService::current_run_id() const {
  std::lock_guard lock(run_mutex_);
  if (!current_run_) return std::nullopt;
  return current_run_->first;
}

ReplicaSyncStatus E2eeSyncService::replica_status_snapshot() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void e2ee_parked_notice(std::uint64_t parked_records) {
  if (parked_records == 0) return;
  base::log::warn(kLogTarget, "parked encrypted records this build cannot apply yet; they retry after an update",
                  {{"parked_records", parked_records}});
}

}  // namespace db_sync
