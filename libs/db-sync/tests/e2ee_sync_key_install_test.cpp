// Installing key rings requeues what the apply parked for want of a key.
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "db-sync/e2ee_sync/key_install.hpp"
#include "witness_devices.hpp"

namespace db_sync {
namespace {

class KeyInstallTest : public WitnessDevicesTest {
 protected:
  std::expected<void, KeyInstallError> install(std::string workspace_id) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    const e2ee::RecoveryKey root{std::span<const std::uint8_t, 32>(bytes)};
    return on<std::expected<void, KeyInstallError>>(a_, [&](db_core::Db db) {
      return e2ee_install_workspace_keys(service_, db, workspace_id, root, {});
    });
  }
  std::shared_ptr<E2eeSyncService> service_ = E2eeSyncService::create();
};

TEST_F(KeyInstallTest, RequeuesTheRecordsParkedForAnUnavailableKeyOfTheInstalledWorkspaces) {
  for (const auto& [record, workspace, reason] :
       {std::tuple{"r-1", account_.id, "unavailable_key"}, std::tuple{"r-2", account_.id, "invalid"},
        std::tuple{"r-3", std::string("elsewhere"), "unavailable_key"}})
    exec(a_, "INSERT INTO e2ee_parked_records (record_id, workspace_id, reason) VALUES ('" + std::string(record) +
                 "', '" + workspace + "', '" + reason + "')");
  EXPECT_EQ(install("   ").error().message, "the workspace ID is invalid");
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_parked_records"), 3);
  ASSERT_TRUE(install(account_.id).has_value());
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_replica_pending WHERE record_id = 'r-1'"), 1);
  // Parked for another reason, or in a workspace without a ring: still parked.
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_parked_records WHERE record_id IN ('r-2', 'r-3')"), 2);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_parked_records"), 2);
}

}  // namespace
}  // namespace db_sync
