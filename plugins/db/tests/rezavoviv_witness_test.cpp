#include "db-plugin/rezavoviv_witness.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/testing.hpp"

namespace db_plugin {
namespace {

constexpr const char* kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Neither case reaches the witness: the ring is looked up, and the signal checked, before any request.
TEST(RezavovivWitnessTest, TheWorkspaceNeedsItsRingAndASetSignalStopsBeforeAnyRequest) {
  auto outcomes = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto runtime = std::make_shared<DbRuntime>(db_core::Db::open_lazy({}, {}));
    auto client = db_sync::witness_endpoint_validate({std::string("https://witness.invalid/v1/") + kWorkspace, "t"}, kWorkspace);
    EXPECT_TRUE(client);
    db_sync::WorkspaceKeyRings rings;
    rings.emplace(kWorkspace, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
    const auto with_ring = std::make_shared<const db_sync::WorkspaceKeyRings>(std::move(rings));
    const auto text = [](const DbResult<void>& r) { return r ? std::string("ok") : r.error().to_string(); };
    db_sync::CancelSignal cancelled;
    cancelled.cancel();
    std::vector<std::string> out;
    out.push_back(text(co_await e2ee_witness_initialize(runtime, *client, std::make_shared<const db_sync::WorkspaceKeyRings>(),
                                                        db_sync::CancelSignal{})));
    out.push_back(text(co_await e2ee_witness_initialize(runtime, *client, with_ring, cancelled)));
    co_return out;
  }());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"E2EE freshness witnesses do not match configured workspaces",
                                                "E2EE witness request cancelled"}));
}

}  // namespace
}  // namespace db_plugin
