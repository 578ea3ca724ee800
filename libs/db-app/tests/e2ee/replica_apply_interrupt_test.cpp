// The apply interrupted: cancelled at its cancel points, and killed outright (SIGKILL) in a child
// process at seeded points. Afterwards the database is intact, holds no guard, and one more drain
// gives the same plain rows as an uninterrupted one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "replica_apply_fixture.hpp"

namespace db_app::testing {
namespace {

using nlohmann::json;

constexpr const char* kWs = "w";
const std::vector<std::string> kTables = {"tags", "action_items", "transcripts", "session_documents"};

WorkspaceKeyRings scenario_rings() { return rings_with(kWs, ring_of(3)); }

// Received records of several kinds of rows, queued and not applied yet.
void fill(db_core::Connection& conn) {
  const auto rings = scenario_rings();
  const auto& key = rings.at(kWs).current;
  for (int i = 0; i < 12; ++i) {
    const auto id = "t" + std::to_string(i);
    put_sealed(conn, kWs, key, {"tags", id, "$row", true});
    put_sealed(conn, kWs, key, {"tags", id, "name", "tag " + std::to_string(i)});
  }
  for (int i = 0; i < 3; ++i) {
    const auto id = "a" + std::to_string(i);
    put_sealed(conn, kWs, key, {"action_items", id, "$row", true});
    put_sealed(conn, kWs, key, {"action_items", id, "text", "do " + std::to_string(i)});
    put_sealed(conn, kWs, key, {"action_items", id, "session_id", "s"});
  }
  json words = json::array();
  for (int i = 0; i < 300; ++i) words.push_back(i);
  put_sealed(conn, kWs, key, {"transcripts", "tr", "$row", true});
  put_sealed(conn, kWs, key, {"transcripts", "tr", "words_json#n", 2});
  put_sealed(conn, kWs, key, {"transcripts", "tr", "words_json#0", json(std::vector<json>(words.begin(), words.begin() + 256))});
  put_sealed(conn, kWs, key, {"transcripts", "tr", "words_json#1", json(std::vector<json>(words.begin() + 256, words.end()))});
  put_sealed(conn, kWs, key, {"session_documents", "d", "$row", true});
  put_sealed(conn, kWs, key, {"session_documents", "d", "body", R"({"type":"doc","content":[]})"});
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto conn = db_core::Connection::open({.path = prepared()});
      ASSERT_TRUE(conn.has_value());
      ASSERT_TRUE(run_app_migrations(*conn, false, nullptr).has_value());
      fill(*conn);
    }
    // The uninterrupted drain: its plain rows and how many cancel points it passes.
    auto copy = copy_prepared("reference.db");
    Device reference(*copy);
    reference.apply_all(scenario_rings());
    expected_ = plain_rows(reference, kTables, true);
    total_checkpoints_ = reference.checkpoints.load();
    ASSERT_GT(total_checkpoints_, 100u);
  }
  std::filesystem::path prepared() const { return dir_.path() / "prepared.db"; }
  std::optional<db_core::Connection> copy_prepared(const std::string& name) {
    const auto path = dir_.path() / name;
    std::filesystem::copy_file(prepared(), path, std::filesystem::copy_options::overwrite_existing);
    auto conn = db_core::Connection::open({.path = path});
    EXPECT_TRUE(conn.has_value());
    return conn ? std::optional<db_core::Connection>(std::move(*conn)) : std::nullopt;
  }
  // After the interruption: intact, no guard, no open transaction, and one more drain ends equal.
  void expect_recovers(db_core::Connection& conn) {
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(rows_on(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(rows_on(conn, "SELECT * FROM e2ee_apply_guard"), std::vector<std::string>{});
    Device again(conn);
    again.apply_all(scenario_rings());
    EXPECT_EQ(plain_rows(again, kTables, true), expected_);
    EXPECT_EQ(rows_on(conn, "SELECT record_id FROM e2ee_replica_pending"), std::vector<std::string>{});
  }

  test_support::TempDir dir_;
  std::vector<std::string> expected_;
  std::uint64_t total_checkpoints_ = 0;
};

// A cancel signal set once the counter reaches the point, by a watcher beside the apply.
TEST_F(InterruptTest, CancelledAtAnyPointTheNextDrainCompletesTheWork) {
  std::mt19937_64 random(7);
  for (int run = 0; run < 12; ++run) {
    const auto point = std::uniform_int_distribution<std::uint64_t>(1, total_checkpoints_)(random);
    SCOPED_TRACE("cancelled at checkpoint " + std::to_string(point));
    auto conn = copy_prepared("cancel.db");
    ASSERT_TRUE(conn.has_value());
    std::atomic<std::uint64_t> count{0};
    CancelSignal cancel;
    const CooperativeContext context(count, cancel);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done.load() && count.load() < point) std::this_thread::yield();
      cancel.cancel();
    });
    ReplicaResult<ReplicaApplyOutcome> result;
    do {
      result = replica_apply_page(*conn, scenario_rings(), context, false, 16, kReplicaApplyBytes);
    } while (result && result->remaining);
    done = true;
    watcher.join();
    if (!result) {
      EXPECT_EQ(result.error().to_string(), "encrypted replica operation was cancelled");
    }
    expect_recovers(*conn);
  }
}

// The full form runs 100 seeded kills: BREVANTO_APPLY_CRASH_RUNS=100 (the suite runs 8).
TEST_F(InterruptTest, KilledAtSeededPointsTheDatabaseStaysConsistent) {
  const char* configured = std::getenv("BREVANTO_APPLY_CRASH_RUNS");
  const int runs = configured ? std::atoi(configured) : 8;
  std::mt19937_64 random(11);
  int killed = 0;
  for (int run = 0; run < runs; ++run) {
    const auto point = std::uniform_int_distribution<std::uint64_t>(1, total_checkpoints_)(random);
    SCOPED_TRACE("killed near checkpoint " + std::to_string(point));
    const auto path = dir_.path() / "crash.db";
    std::filesystem::copy_file(prepared(), path, std::filesystem::copy_options::overwrite_existing);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child drains the queue and kills itself once the counter passes the point.
      auto conn = db_core::Connection::open({.path = path});
      if (!conn) _exit(2);
      std::atomic<std::uint64_t> count{0};
      CancelSignal cancel;
      const CooperativeContext context(count, cancel);
      std::thread killer([&] {
        while (count.load() < point) std::this_thread::yield();
        raise(SIGKILL);
      });
      killer.detach();
      while (true) {
        auto page = replica_apply_page(*conn, scenario_rings(), context, false, 16, kReplicaApplyBytes);
        if (!page) _exit(3);
        if (!page->remaining) _exit(0);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    if (WIFSIGNALED(status)) ++killed;
    auto conn = db_core::Connection::open({.path = path});
    ASSERT_TRUE(conn.has_value());
    expect_recovers(*conn);
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace db_app::testing
