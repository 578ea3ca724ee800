#pragma once
// The runtime's network side over a database handle opened with the sync extension: every step runs on
// the handle's dedicated sync connection (db_core::rezavoviv_ops), armed on its interrupt handle.
#include <memory>

#include "db-core/db.hpp"
#include "db-core/rezavoviv/members.hpp"
#include "rezavoviv-runtime/runtime.hpp"

namespace rezavoviv_runtime {

class ExtensionNetwork final : public RezavovivNetwork {
 public:
  // Null when the handle was not opened with the sync extension.
  static std::shared_ptr<ExtensionNetwork> for_database(db_core::Db db);

  bool extension_loaded() const override { return true; }
  async::Task<RuntimeResult<void>> connect(const RezavovivRuntimeConfig& config) override;
  async::Task<ReleaseSteps> release(bool cleanup) override;
  async::Task<RuntimeResult<void>> logout() override;
  async::Task<SyncResult<std::optional<bool>>> probe_unsent_changes() override;
  bool interrupt_running() override;
  async::Task<SyncResult<bool>> has_outbound_work() override;
  async::Task<SyncResult<NetworkResult>> send_changes(std::function<bool()> cancel_requested) override;
  async::Task<SyncResult<NetworkResult>> receive_changes() override;

  // The handle's sync members (the runtime's locks, wake-up and state record), kept alive with the handle.
  std::shared_ptr<db_core::rezavoviv_ops::SyncMembers> members() const;

 private:
  ExtensionNetwork(db_core::Db db, db_core::rezavoviv_ops::SyncMembers& members)
      : db_(std::move(db)), members_(&members) {}
  db_core::Db db_;
  db_core::rezavoviv_ops::SyncMembers* members_;  // owned by the handle
};

}  // namespace rezavoviv_runtime
