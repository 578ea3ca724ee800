// Publishing this device's queued record versions to the relay.
#include <gtest/gtest.h>

#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/runner.hpp>
#include <e2ee/keys.hpp>

#include "db-sync/witness/publication.hpp"
#include "relay_witness.hpp"

namespace db_sync {
namespace {

class WitnessPublicationTest : public RelayWitnessTest {
 protected:
  void SetUp() override {
    RelayWitnessTest::SetUp();
    auto opened = db_core::Connection::open({.path = dir_.path() / "app.db"});
    ASSERT_TRUE(opened.has_value());
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(db_app::run_app_migrations(*conn_, false, nullptr).has_value());
    rings_.emplace(account_.id, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
  }
  // `rows` organizations edited and sealed by this device: their versions wait for the witness.
  void seal_rows(int rows) {
    for (int i = 0; i < rows; ++i)
      exec("INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) + "', '" +
           account_.id + "', 'name " + std::to_string(i) + "')");
    auto published = db_app::replica_publish_all(*conn_, rings_, {});
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
  }
  void exec(const std::string& sql) { ASSERT_TRUE(conn_->execute(sql).has_value()) << sql; }
  std::int64_t count(const std::string& sql) {
    auto stmt = conn_->prepare(sql);
    EXPECT_TRUE(stmt.has_value() && *stmt->step());
    return stmt->column_int64(0);
  }
  WitnessResult<WitnessPublishOutcome> publish(bool initialize) {
    const auto& ring = rings_.begin()->second;
    const auto path = dir_.path() / "app.db";
    return run([](const WitnessClient& client, const e2ee::WorkspaceKeyRing& ring, std::filesystem::path path,
                  bool initialize) -> async::Task<WitnessResult<WitnessPublishOutcome>> {
      auto db = db_core::Db::open_lazy({.path = path}, {});
      auto outcome = co_await witness_publish_batches(client, db, ring, CancelSignal{}, initialize);
      co_await db.close();
      co_return outcome;
    }(client_, ring, path, initialize));
  }
  std::vector<test_support::RecordedRequest> publishes() const {
    std::vector<test_support::RecordedRequest> out;
    for (auto& request : proxy_->requests())
      if (request.method == "POST") out.push_back(request);
    return out;
  }

  std::optional<db_core::Connection> conn_;
  db_app::WorkspaceKeyRings rings_;
};

TEST_F(WitnessPublicationTest, PublishesTheQueueInBatchesAndRecordsWhatTheServiceAcknowledged) {
  EXPECT_EQ(publish(true).error().message, "E2EE freshness initialization requires established encrypted state");
  auto nothing = publish(false);
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message;
  EXPECT_EQ(nothing->batches, 0u);
  EXPECT_TRUE(proxy_->requests().empty());

  seal_rows(20);
  const auto queued = count("SELECT count(*) FROM e2ee_witness_pending");
  ASSERT_GT(queued, 32);
  auto outcome = publish(true);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const auto batches = static_cast<std::uint64_t>((queued + 15) / 16);
  EXPECT_EQ(outcome->batches, batches);
  EXPECT_EQ(outcome->published_events, static_cast<std::uint64_t>(queued));
  const auto sent = publishes();
  ASSERT_EQ(sent.size(), batches);
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].body.starts_with(R"({"initialize":true,)"), i == 0) << i;
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_pending"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_records WHERE sequence = 0"), queued);
  // The relay holds every event; the cursor is the refresh's to move.
  EXPECT_EQ(store_->head(account_.id)->head_sequence, static_cast<std::uint64_t>(queued));
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_state"), 0);
}

TEST_F(WitnessPublicationTest, SkipsAVersionThatFailsItsCheckAndPublishesTheRest) {
  seal_rows(2);
  const auto queued = count("SELECT count(*) FROM e2ee_witness_pending");
  // The first queued version's ciphertext is lost: neither the replica nor the archive holds it.
  exec("CREATE TEMP TABLE lost AS SELECT record_id FROM e2ee_witness_pending ORDER BY record_id LIMIT 1");
  exec("DELETE FROM e2ee_ciphertext_archive WHERE record_id IN (SELECT record_id FROM lost)");
  exec("UPDATE e2ee_records SET payload = 'tampered' WHERE id IN (SELECT record_id FROM lost)");
  exec("DELETE FROM e2ee_ciphertext_archive WHERE record_id IN (SELECT record_id FROM lost)");
  auto outcome = publish(true);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->skipped_unverified, 1u);
  EXPECT_EQ(outcome->published_events, static_cast<std::uint64_t>(queued - 1));
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_pending WHERE record_id IN (SELECT record_id FROM lost)"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_pending"), 1);
}

TEST_F(WitnessPublicationTest, ARepliedLogBehindTheCursorIsARollback) {
  seal_rows(1);
  const auto queued = count("SELECT count(*) FROM e2ee_witness_pending");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"head below the stored cursor",
       [&] { exec("INSERT INTO e2ee_witness_state (workspace_id, last_sequence) VALUES ('" + account_.id + "', 1000)"); }},
      {"an empty initialization mark",
       [&] {
         exec("DELETE FROM e2ee_witness_state");
         proxy_->add_rule({.method = "POST"}, FaultProxy::Rewrite{test_support::witness_edits::empty_initialized_at()});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(publish(true).error().message, "E2EE freshness witness rollback was detected");
    EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_pending"), queued);
    EXPECT_EQ(count("SELECT count(*) FROM e2ee_witness_records"), 0);
  }
}

}  // namespace
}  // namespace db_sync
