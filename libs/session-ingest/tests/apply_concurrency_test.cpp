#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apply_fixture.hpp"
#include "async/task.hpp"
#include "sample_envelope.hpp"

namespace session_ingest {
namespace {

using testing::sample_envelope;
using ApplyConcurrently = testing::ApplyDatabase;

TEST_F(ApplyConcurrently, OneOfEightSimultaneousDeliveriesApplies) {
  const SessionIngestEnvelope envelope = sample_envelope();
  auto deliveries = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<async::JoinHandle<std::expected<SessionIngestApplyResult, SessionIngestError>>> handles;
    for (int i = 0; i < 8; ++i) handles.push_back(async::spawn(apply_ingest_envelope(*db_, "ws-1", envelope)));
    std::vector<std::string> out;
    for (auto& handle : handles) {
      auto joined = co_await handle.join();
      if (!joined) {
        out.push_back("join failed");
      } else if (!*joined) {
        out.push_back(joined->error().to_string());
      } else {
        out.push_back(**joined == SessionIngestApplyResult::applied ? "applied" : "already_applied");
      }
    }
    co_return out;
  };
  auto outcomes = runtime_.block_on(deliveries());
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "applied"), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "already_applied"), 7);
}

// Another connection commits writes all the time. A delivery whose reads ran under a snapshot that such a
// commit made stale would fail its first write at once (SQLITE_BUSY_SNAPSHOT); every delivery must apply.
TEST_F(ApplyConcurrently, DeliveriesBesideABusyWriterAllApply) {
  std::atomic<bool> stop = false;
  std::atomic<int> writes = 0;
  std::thread writer([&] {
    auto conn = db_core::Connection::open({.path = path_});
    ASSERT_TRUE(conn);
    for (int i = 0; !stop; ++i) {
      auto done = conn->execute("BEGIN IMMEDIATE; INSERT OR REPLACE INTO humans (id, workspace_id, name) VALUES "
                                "('writer', 'ws-1', '" + std::to_string(i) + "'); COMMIT");
      if (done) ++writes;
      else (void)conn->execute("ROLLBACK");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // room for the deliveries to take the lock
    }
  });
  SessionIngestEnvelope envelope = sample_envelope();
  int failures = 0;
  std::string first_failure;
  for (std::uint64_t revision = 1; revision <= 1000; ++revision) {
    envelope.revision = revision;
    const std::string outcome = apply(envelope);
    if (outcome != "applied" && failures++ == 0) first_failure = outcome;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
}  // namespace session_ingest
