// The witness repair of a full-resync recovery on a migrated app.db opened with the sync extension, the
// runtime connected to the relay in process and the relay's witness behind a FaultProxy: records the
// witness knows but the replica lost are written back and dirty rows published before the phase moves
// on, the counts add up over the steps and go with the next phase, and the step's errors and stops.
#include <algorithm>

#include <gtest/gtest.h>

#include <base/log.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-sync/witness/client.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/rezavoviv_witness.hpp"
#include "db-plugin/runtime/recovery_witness_repair.hpp"
#include "fixture.hpp"
#include "test-support/fault_proxy.hpp"

namespace db_plugin {
namespace {

using test_support::FaultProxy;

e2ee::RecoveryKey root_secret() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(9);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

std::string field(const base::log::Event& event, std::string_view name) {
  for (const auto& f : event.fields)
    if (f.name == name) return base::log::format_value(f.value);
  return "(none)";
}

class RecoveryWitnessRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_log_ = base::log::set_subscriber(log_);
    relay_.set_changes(true);
    port_ = database_.run(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
    proxy_.emplace(base());
    runtime_ = std::make_shared<DbRuntime>(*database_.db);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
    // Connected without the background loop, as the recovery keeps it until the transport resumes.
    ASSERT_TRUE(database_.run(runtime_->rezavoviv()->configure_and_connect(config())).has_value());
    const auto& service = runtime_->e2ee_sync();
    ASSERT_TRUE(service->install_workspace_keys(workspace(), root_secret(), {}).has_value());
    witness_ = db_sync::witness_endpoint_validate({proxy_->url("/witness/" + workspace()), account_.token}, workspace())
                   .value();
    service->replica_set_configured({{workspace(), witness_}});
    ASSERT_TRUE(database_.run(database_.db->run([&](db_core::Connection& conn) {
                  return db_app::rezavoviv_workspace_claim(conn, workspace(), db_sync::CancelSignal{});
                })).has_value());
    auto begun = database_.run(rezavoviv_outbox_recovery_begin(*database_.db, RecoveryCancellation(db_sync::CancelSignal{}),
                                                               workspace(), workspace(),
                                                               *service->e2ee_sync_workspace_lookup(workspace())));
    ASSERT_TRUE(begun.has_value()) << begun.error().to_string();
    generation_ = *begun;
    exec("UPDATE sync_state SET value_json = json_set(value_json, '$.phase', 'need_witness_repair') WHERE id = "
         "'rezavoviv_full_resync_recovery_v1'");
  }
  void TearDown() override {
    proxy_.reset();
    (void)database_.run(runtime_->rezavoviv()->stop());
    runtime_.reset();
    database_.run(server_.stop());
    base::log::set_subscriber(previous_log_);
  }

  const std::string& workspace() const { return account_.id; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  RezavovivRuntimeConfig config() const {
    return {.connection_string = base() + "/db/" + account_.id,
            .auth = rezavoviv::RezavovivToken{account_.token},
            .tables = {{.table_name = "e2ee_records", .enabled = true}},
            .sync_interval_ms = 3'600'000};
  }

  // `count` organisations written, sealed and published to a witness initialised from this device.
  void establish(int count) {
    for (int i = 0; i < count; ++i)
      exec("INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) + "', '" +
           workspace() + "', 'Org " + std::to_string(i) + "')");
    const auto rings = runtime_->e2ee_sync()->e2ee_key_map();
    auto sealed = database_.run(database_.db->run([&](db_core::Connection& conn) {
      return db_app::replica_publish_all(conn, *rings, {}, {}, {});
    }));
    ASSERT_TRUE(sealed.has_value()) << sealed.error().to_string();
    auto initialised = database_.run(e2ee_witness_initialize(runtime_, witness_, rings, db_sync::CancelSignal{}));
    ASSERT_TRUE(initialised.has_value()) << initialised.error().to_string();
    ASSERT_EQ(number("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  }

  // One step with the run's own flag; its outcome's name or the error's text.
  std::string step() {
    RecoveryStepRun run{flag_, db_sync::CancelSignal{}, std::make_shared<std::mutex>(),
                        std::make_shared<std::optional<db_app::RezavovivRecoveryPhase>>()};
    auto outcome = database_.run(run_rezavoviv_recovery_step({.runtime = runtime_,
                                                              .recovery_lock = &lock_,
                                                              .run = run,
                                                              .expected_generation = generation_,
                                                              .config = config(),
                                                              .witness_progress = &progress_,
                                                              .receive_started = &receive_started_}));
    if (!outcome) return outcome.error().to_string();
    constexpr const char* names[] = {"advanced", "waiting", "stopped", "completed"};
    return names[static_cast<int>(*outcome)];
  }
  // Steps while they advance or wait and the phase stays, at most `limit`; the outcomes.
  std::vector<std::string> steps_through_phase(int limit = 40) {
    std::vector<std::string> outcomes;
    while (static_cast<int>(outcomes.size()) < limit && phase() == "need_witness_repair") {
      outcomes.push_back(step());
      if (outcomes.back() != "advanced" && outcomes.back() != "waiting") break;
    }
    return outcomes;
  }

  void exec(const std::string& sql) { database_.exec(sql); }
  std::string text(const std::string& sql) { return database_.text(sql); }
  std::int64_t number(const std::string& sql) { return std::stoll(text(sql)); }
  std::string phase() {
    return text("SELECT json_extract(value_json, '$.phase') FROM sync_state WHERE id = "
                "'rezavoviv_full_resync_recovery_v1'");
  }
  std::string replica() { return text("SELECT group_concat(id || ':' || payload, '|') FROM (SELECT * FROM e2ee_records ORDER BY id)"); }
  std::vector<base::log::Event> events(std::string_view name) const {
    std::vector<base::log::Event> out;
    for (auto& e : log_->events())
      if (e.name == name && e.target == "db_plugin::recovery") out.push_back(e);
    return out;
  }

  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_log_;
  testing::Database database_{{}, true};
  test_support::TempDir relay_dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(relay_dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
  std::optional<FaultProxy> proxy_;
  std::shared_ptr<DbRuntime> runtime_;
  db_sync::WitnessClient witness_;
  std::string generation_;
  async::Mutex lock_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  RecoveryWitnessProgress progress_;
  bool receive_started_ = false;
};

TEST_F(RecoveryWitnessRepairTest, LostRecordsComeBackAndDirtyRowsArePublishedBeforeThePhaseMovesOn) {
  establish(40);
  const std::string witnessed = replica();
  const auto records = number("SELECT count(*) FROM e2ee_records");
  ASSERT_GT(records, 64);  // more than one repair page
  // The server's snapshot lacked every record; an edit waits unsealed.
  exec("DELETE FROM e2ee_records");
  exec("UPDATE organizations SET name = 'Renamed' WHERE id = 'org-3'");

  const auto outcomes = steps_through_phase();
  ASSERT_EQ(phase(), "need_barrier_cleanup") << ::testing::PrintToString(outcomes);
  EXPECT_EQ(outcomes.back(), "advanced");

  // Every witnessed record is back as it was, and the edit is sealed and acknowledged by the witness.
  EXPECT_EQ(text("SELECT count(*) FROM e2ee_records"), std::to_string(records));
  EXPECT_EQ(number("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM e2ee_witness_pending"), 0);
  EXPECT_NE(replica(), witnessed);
  EXPECT_EQ(static_cast<std::int64_t>(store_->head(workspace())->head_sequence),
            number("SELECT max(sequence) FROM e2ee_witness_records"));
  EXPECT_EQ(text("SELECT name FROM organizations WHERE id = 'org-3'"), "Renamed");

  // The counts added up over the steps and were reported when the phase ended: the first batch and
  // the last (fewer than 16 here).
  ASSERT_GE(progress_.batch_count, 2u);
  ASSERT_LT(progress_.batch_count, 16u);
  EXPECT_EQ(progress_.repaired_records, static_cast<std::uint64_t>(records));
  EXPECT_EQ(progress_.refreshed_activity_generation, std::nullopt);
  EXPECT_EQ(events("RezavOviv recovery refreshed encrypted witness").size(), 1u);
  const auto repaired = events("RezavOviv recovery repaired encrypted records");
  ASSERT_EQ(repaired.size(), 2u);
  EXPECT_EQ(field(repaired[0], "batch"), "1");
  EXPECT_EQ(field(repaired[0], "remaining"), "true");
  EXPECT_EQ(field(repaired[1], "batch"), std::to_string(progress_.batch_count));
  EXPECT_EQ(field(repaired[1], "repaired_records"), std::to_string(records));
  EXPECT_EQ(field(repaired[1], "remaining"), "false");
  const auto finished = events("RezavOviv recovery finished encrypted witness repair");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(field(finished[0], "phase"), "witness_repair");
  EXPECT_EQ(field(finished[0], "batches"), std::to_string(progress_.batch_count));
  EXPECT_EQ(field(finished[0], "repaired_records"), std::to_string(records));

  // The first step of the next phase starts the counts afresh.
  runtime_->e2ee_sync()->replica_set_configured({});
  EXPECT_EQ(step(), "E2EE freshness witness is not configured");
  EXPECT_EQ(progress_, RecoveryWitnessProgress{});
}

TEST_F(RecoveryWitnessRepairTest, AnOlderVersionInTheSnapshotGivesWayToTheOneTheWitnessKnows) {
  establish(1);
  exec("CREATE TABLE older AS SELECT id, payload FROM e2ee_records");
  exec("UPDATE organizations SET name = 'Renamed' WHERE id = 'org-0'");
  establish(0);  // sealed and witnessed
  const std::string witnessed = replica();
  ASSERT_GT(number("SELECT count(*) FROM e2ee_records r JOIN older o ON o.id = r.id AND o.payload <> r.payload"), 0);
  // The server's snapshot brought the earlier version back.
  exec("UPDATE e2ee_records SET payload = (SELECT payload FROM older WHERE older.id = e2ee_records.id) "
       "WHERE id IN (SELECT id FROM older)");
  ASSERT_NE(replica(), witnessed);

  const auto outcomes = steps_through_phase();
  ASSERT_EQ(phase(), "need_barrier_cleanup") << ::testing::PrintToString(outcomes);
  EXPECT_EQ(replica(), witnessed);
  EXPECT_GT(progress_.repaired_records, 0u);
  EXPECT_EQ(text("SELECT name FROM organizations WHERE id = 'org-0'"), "Renamed");
  EXPECT_EQ(number("SELECT count(*) FROM e2ee_witness_repair_pending"), 0);
}

TEST_F(RecoveryWitnessRepairTest, PagesOfRecordsTheRowsAlreadyHoldAdvanceWithoutWaiting) {
  // Every record queued again for applying and for checking against the witness (as the recovery's
  // first logout leaves them) while the rows and the replica already hold every witnessed value: each
  // page only consumes its entries. More than two pages of each (64 apply and 128 repair entries).
  establish(60);
  for (const std::string queue : {"e2ee_replica_pending", "e2ee_witness_repair_pending"})
    exec("INSERT INTO " + queue + " (record_id, workspace_id) SELECT id, workspace_id FROM e2ee_records WHERE true "
         "ON CONFLICT (record_id) DO UPDATE SET generation = generation + 1");
  const auto queued = [&] {
    return number("SELECT (SELECT count(*) FROM e2ee_replica_pending) + (SELECT count(*) FROM e2ee_witness_repair_pending)");
  };
  ASSERT_GT(number("SELECT count(*) FROM e2ee_witness_repair_pending"), 2 * 128);

  std::vector<std::string> outcomes;
  while (outcomes.size() < 40 && phase() == "need_witness_repair") {
    const auto before = queued();
    outcomes.push_back(step());
    // A step that moved a queue on ends advanced (the short pause), never waiting.
    if (queued() < before) {
      EXPECT_EQ(outcomes.back(), "advanced") << "queued " << before << " " << ::testing::PrintToString(outcomes);
    }
    if (outcomes.back() != "advanced" && outcomes.back() != "waiting") break;
  }
  ASSERT_EQ(phase(), "need_barrier_cleanup") << ::testing::PrintToString(outcomes);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "waiting"), 0) << ::testing::PrintToString(outcomes);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(progress_.repaired_records, 0u);
  EXPECT_EQ(events("RezavOviv recovery repaired encrypted records").size(), 0u);
  EXPECT_EQ(text("SELECT name FROM organizations WHERE id = 'org-7'"), "Org 7");
}

TEST_F(RecoveryWitnessRepairTest, TheWitnessIsRefreshedOncePerActivityGenerationAndItsErrorsKeepThePhaseAndCounts) {
  establish(2);
  exec("DELETE FROM e2ee_records WHERE id IN (SELECT id FROM e2ee_records ORDER BY id LIMIT 1)");
  const auto generation = runtime_->e2ee_sync()->rezavoviv_activity_generation();

  // A witness that fails: the step ends with its text, the phase and the counts as they were.
  const auto failing = proxy_->add_rule({.path_prefix = "/witness/"}, FaultProxy::Answer{.status = 500});
  progress_ = {.refreshed_activity_generation = std::nullopt, .batch_count = 3, .repaired_records = 7};
  std::string failed;
  for (int i = 0; i < 10 && (failed = step()) == "advanced"; ++i) {  // the sends before the refresh
  }
  EXPECT_TRUE(failed.starts_with("E2EE witness")) << failed;
  EXPECT_EQ(phase(), "need_witness_repair");
  EXPECT_EQ(progress_, (RecoveryWitnessProgress{std::nullopt, 3, 7}));

  // Refreshed at this generation already: the step repairs without asking the witness.
  const auto asked = proxy_->requests().size();
  progress_.refreshed_activity_generation = generation;
  for (int i = 0; i < 10 && progress_.batch_count == 3 && step() == "advanced"; ++i) {
  }
  EXPECT_EQ(progress_.batch_count, 4u);
  EXPECT_EQ(progress_.repaired_records, 8u);
  EXPECT_EQ(proxy_->requests().size(), asked);
  proxy_->remove_rule(failing);
}

TEST_F(RecoveryWitnessRepairTest, AnActivityOrTheFlagDuringTheRefreshStopsTheStepUnrecorded) {
  establish(2);
  exec("DELETE FROM e2ee_records WHERE id IN (SELECT id FROM e2ee_records ORDER BY id LIMIT 2)");  // work left
  for (int i = 0; i < 10 && !progress_.refreshed_activity_generation; ++i) step();  // sent, then refreshed once
  const auto refreshed = progress_.refreshed_activity_generation;
  ASSERT_TRUE(refreshed.has_value());
  struct Case {
    const char* name;
    std::function<void()> during_refresh;
  };
  const Case cases[] = {
      {"an activity registered", [&] { runtime_->e2ee_sync()->register_rezavoviv_activity("capture", "k"); }},
      {"the run's flag set", [&] { flag_->store(true); }},
  };
  for (const auto& c : cases) {
    // An activity that came and went: the step refreshes the witness again.
    runtime_->e2ee_sync()->register_rezavoviv_activity("earlier", "k");
    ASSERT_TRUE(runtime_->e2ee_sync()->remove_rezavoviv_activity("earlier", "k"));
    // The edit leaves the reply unchanged: it only marks the moment the witness answered a read. The
    // steps before it only send what the repair wrote.
    std::atomic<bool> seen = false;
    const auto rule = proxy_->add_rule({.method = "GET", .path_prefix = "/witness/", .times = 1},
                                       FaultProxy::Rewrite{[&](nlohmann::ordered_json&) {
                                         c.during_refresh();
                                         seen = true;
                                       }});
    std::string outcome;
    for (int i = 0; i < 10 && !seen; ++i) outcome = step();
    EXPECT_EQ(outcome, "stopped") << c.name;
    EXPECT_EQ(progress_.refreshed_activity_generation, refreshed) << c.name;
    EXPECT_EQ(phase(), "need_witness_repair") << c.name;
    EXPECT_EQ(events("RezavOviv recovery refreshed encrypted witness").size(), 1u) << c.name;
    proxy_->remove_rule(rule);
    (void)runtime_->e2ee_sync()->remove_rezavoviv_activity("capture", "k");
    flag_->store(false);
  }
  // Without either, the next step refreshes again, for the activity's generation.
  EXPECT_NE(step(), "stopped");
  EXPECT_EQ(events("RezavOviv recovery refreshed encrypted witness").size(), 2u);
}

TEST(RecoveryRepairBatchReported, TheFirstEverySixteenthAndTheLast) {
  struct Case {
    std::uint64_t batch;
    bool more;
    bool reported;
  };
  for (const auto& c : std::initializer_list<Case>{{1, true, true},
                                                   {2, true, false},
                                                   {15, true, false},
                                                   {16, true, true},
                                                   {17, true, false},
                                                   {32, true, true},
                                                   {5, false, true}})
    EXPECT_EQ(recovery_repair_batch_reported(c.batch, c.more), c.reported) << c.batch << " " << c.more;
}

}  // namespace
}  // namespace db_plugin
