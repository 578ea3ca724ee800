#include "db-app/rezavoviv/recovery_store.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <e2ee/record.hpp>

#include "../e2ee/replica_fixture.hpp"

namespace db_app {
namespace {

using Phase = RezavovivRecoveryPhase;
using testing::key_of;

constexpr const char* kStored = "SELECT value_json FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'";
constexpr const char* kChanged = "RezavOviv recovery state changed unexpectedly";
constexpr const char* kInvalid = "RezavOviv recovery state is invalid";

class RecoveryStoreTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
  }

  void set_pending(const std::string& value_json) {
    exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '" + value_json +
         "') ON CONFLICT(id) DO UPDATE SET value_json = excluded.value_json");
  }

  RezavovivRecoveryState begin(const std::string& generation = "gen-1", const std::string& account = "acct",
                               const std::string& workspace = "ws", std::uint8_t key = 1) {
    auto state = rezavoviv_recovery_state_begin(conn(), generation, account, workspace, key_of(key));
    EXPECT_TRUE(state.has_value()) << state.error().to_string();
    return state.value_or(RezavovivRecoveryState{});
  }

  std::string begin_error(const std::string& generation, const std::string& account, const std::string& workspace,
                          std::uint8_t key = 1) {
    auto state = rezavoviv_recovery_state_begin(conn(), generation, account, workspace, key_of(key));
    return state ? "ok" : state.error().to_string();
  }

  bool swap(Phase expected, Phase next, const std::string& generation = "gen-1") {
    auto swapped = rezavoviv_recovery_state_swap(conn(), generation, expected, next);
    EXPECT_TRUE(swapped.has_value()) << swapped.error().to_string();
    return swapped.value_or(false);
  }

  std::vector<std::string> settings() { return rows("SELECT id || '=' || value_json FROM sync_state ORDER BY id"); }
};

TEST_F(RecoveryStoreTest, BeginRefusesBadArgumentsAndRunsNotPending) {
  const auto before = settings();
  EXPECT_EQ(begin_error("   ", "acct", "ws"), kInvalid);
  EXPECT_EQ(begin_error("gen-1", "acct", "\t"), kInvalid);
  EXPECT_EQ(begin_error("gen-1", "00000000-0000-0000-0000-000000000000", "ws"), "workspace ID is invalid");
  EXPECT_EQ(begin_error("gen-1", " ", "ws"), "workspace ID is invalid");
  EXPECT_EQ(begin_error("gen-1", "acct", "ws"), kChanged);  // no pending row
  set_pending(R"("gen-2")");
  EXPECT_EQ(begin_error("gen-1", "acct", "ws"), kChanged);  // another generation pending
  set_pending(R"("gen-2")");
  EXPECT_EQ(settings().size(), before.size() + 1);  // only the pending row written here
  EXPECT_TRUE(rows(kStored).empty());
}

TEST_F(RecoveryStoreTest, BeginCreatesASealedBarrierAndResumesTheSameRun) {
  set_pending(R"("gen-1")");
  const auto state = begin("gen-1", "  acct\t", " ws ");
  EXPECT_EQ(state.protocol_version, 1u);
  EXPECT_EQ(state.phase, Phase::need_first_logout);
  EXPECT_EQ(state.generation, "gen-1");
  EXPECT_EQ(state.account_user_id, "acct");
  EXPECT_EQ(state.workspace_id, " ws ");
  EXPECT_EQ(state.key_id, key_of(1).key_id);
  EXPECT_EQ(state.barrier_payload_hash.size(), 43u);
  EXPECT_EQ(text(kStored), rezavoviv_recovery_state_to_json(state));

  auto opened = e2ee::e2ee_open_envelope(key_of(1), " ws ", state.barrier_id, state.barrier_payload);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->table, "__corvane_rezavoviv_control");
  EXPECT_EQ(opened->row_id, "gen-1");
  EXPECT_EQ(opened->field, "$snapshot_barrier");
  EXPECT_EQ(opened->revision, 1u);
  EXPECT_FALSE(opened->deleted);
  EXPECT_TRUE(e2ee::e2ee_writer_id_is_valid(opened->writer_id));
  ASSERT_TRUE(opened->value.is_object());
  EXPECT_EQ(opened->value.size(), 3u);
  EXPECT_EQ(opened->value.at("generation"), "gen-1");
  EXPECT_EQ(opened->value.at("protocol_version"), 1);
  EXPECT_EQ(opened->value.at("nonce").get<std::string>().size(), 36u);
  EXPECT_TRUE(rezavoviv_recovery_barrier_verify(state, key_of(1)).has_value());

  // The same run resumes at whatever phase it reached, with the same barrier.
  ASSERT_TRUE(swap(Phase::need_first_logout, Phase::need_barrier_insert));
  auto resumed = begin("gen-1", "acct", " ws ");
  EXPECT_EQ(resumed.barrier_id, state.barrier_id);
  EXPECT_EQ(resumed.barrier_payload, state.barrier_payload);
  EXPECT_EQ(resumed.phase, Phase::need_barrier_insert);
  EXPECT_EQ(integer("SELECT count(*) FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_records"), 0);

  // Another workspace, account or key for the stored generation is another run.
  const auto stored = text(kStored);
  EXPECT_EQ(begin_error("gen-1", "acct", "ws"), kChanged);
  EXPECT_EQ(begin_error("gen-1", "acct-2", " ws "), kChanged);
  EXPECT_EQ(begin_error("gen-1", "acct", " ws ", 2), kChanged);
  EXPECT_EQ(text(kStored), stored);
}

TEST_F(RecoveryStoreTest, SwapComparesAndSwapsTheExactStoredText) {
  EXPECT_FALSE(swap(Phase::need_first_logout, Phase::need_barrier_insert));  // no record
  set_pending(R"("gen-1")");
  auto state = begin();
  exec("UPDATE sync_state SET updated_at = '2000-01-01T00:00:00.000Z' "
       "WHERE id = 'rezavoviv_full_resync_recovery_v1'");

  EXPECT_FALSE(swap(Phase::need_barrier_insert, Phase::need_barrier_confirm));  // another phase
  EXPECT_FALSE(swap(Phase::need_first_logout, Phase::need_barrier_insert, "gen-2"));
  EXPECT_EQ(text("SELECT updated_at FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'"),
            "2000-01-01T00:00:00.000Z");

  ASSERT_TRUE(swap(Phase::need_first_logout, Phase::need_barrier_insert));
  state.phase = Phase::need_barrier_insert;
  EXPECT_EQ(text(kStored), rezavoviv_recovery_state_to_json(state));  // only the phase changed
  EXPECT_NE(text("SELECT updated_at FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'"),
            "2000-01-01T00:00:00.000Z");
  EXPECT_FALSE(swap(Phase::need_first_logout, Phase::need_barrier_insert));  // repeated

  // A stored text in another member order is still swapped, and rewritten in the writer's order.
  auto members = nlohmann::json::parse(text(kStored));
  exec("UPDATE sync_state SET value_json = '" + members.dump() + "' WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  ASSERT_TRUE(swap(Phase::need_barrier_insert, Phase::need_barrier_confirm));
  state.phase = Phase::need_barrier_confirm;
  EXPECT_EQ(text(kStored), rezavoviv_recovery_state_to_json(state));

  // A newer request supersedes the run: its swaps no longer write.
  set_pending(R"("gen-2")");
  EXPECT_FALSE(swap(Phase::need_barrier_confirm, Phase::need_clean_receive));
  EXPECT_EQ(text(kStored), rezavoviv_recovery_state_to_json(state));
}

TEST_F(RecoveryStoreTest, UnreadableStoredRecordFailsLoadBeginAndSwap) {
  auto loaded = rezavoviv_recovery_state_load(conn());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());

  set_pending(R"("gen-1")");
  auto state = begin();
  auto tampered = state;
  tampered.barrier_payload_hash = recovery_barrier_payload_hash("other");
  for (const std::string& stored : {std::string("null"), rezavoviv_recovery_state_to_json(tampered)}) {
    exec("UPDATE sync_state SET value_json = '" + stored + "' WHERE id = 'rezavoviv_full_resync_recovery_v1'");
    auto load = rezavoviv_recovery_state_load(conn());
    ASSERT_FALSE(load.has_value()) << stored;
    EXPECT_EQ(load.error().to_string(), kInvalid);
    EXPECT_EQ(begin_error("gen-1", "acct", "ws"), kInvalid);
    auto swapped = rezavoviv_recovery_state_swap(conn(), "gen-1", Phase::need_first_logout, Phase::need_barrier_insert);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error().to_string(), kInvalid);
    EXPECT_EQ(text(kStored), stored);
    EXPECT_FALSE(conn().in_transaction());
  }
}

TEST_F(RecoveryStoreTest, RacingSwapsOfOnePhaseChangeItOnce) {
  set_pending(R"("gen-1")");
  begin();
  constexpr int kRacers = 4;
  std::vector<db_core::Connection> connections;
  for (int i = 0; i < kRacers; ++i) connections.push_back(open());
  std::atomic<int> won{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> racers;
  for (auto& racer : connections)
    racers.emplace_back([&racer, &won, &failed] {
      auto swapped = rezavoviv_recovery_state_swap(racer, "gen-1", Phase::need_first_logout, Phase::need_barrier_insert);
      if (!swapped) ++failed;
      else if (*swapped) ++won;
    });
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(won.load(), 1);
  auto loaded = rezavoviv_recovery_state_load(conn());
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->phase, Phase::need_barrier_insert);
}

TEST_F(RecoveryStoreTest, BarrierReadMatchesTheRowAndRefusesAForeignKey) {
  set_pending(R"("gen-1")");
  const auto state = begin();
  auto read = [&](std::uint8_t key = 1) { return rezavoviv_recovery_barrier_read(conn(), state, key_of(key)); };
  EXPECT_EQ(read(), false);  // not inserted yet
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('" + state.barrier_id + "', 'ws', '" +
       state.barrier_payload + "')");
  EXPECT_EQ(read(), true);
  exec("UPDATE e2ee_records SET workspace_id = 'ws-2'");
  EXPECT_EQ(read(), false);
  exec("UPDATE e2ee_records SET workspace_id = 'ws', payload = payload || ' '");
  EXPECT_EQ(read(), false);
  auto foreign = read(2);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().to_string(), kInvalid);
}

TEST_F(RecoveryStoreTest, BarrierVerifyChecksTheSealedField) {
  // A field sealed with another value or of another table fails, though its envelope opens; members
  // beyond the three the barrier needs are not looked at.
  auto sealed_state = [](nlohmann::json value, std::string table = "__corvane_rezavoviv_control") {
    e2ee::OwnedProtectedField field{table, "gen-1", "$snapshot_barrier", std::string(32, 'a'), 1, false,
                                    std::nullopt, std::move(value)};
    auto sealed = e2ee::e2ee_seal_field(key_of(1), "ws", std::move(field));
    RezavovivRecoveryState state{1, "gen-1", "acct", "ws", key_of(1).key_id, Phase::need_first_logout,
                                 sealed->record_id, sealed->payload, recovery_barrier_payload_hash(sealed->payload)};
    return state;
  };
  const auto good = nlohmann::json{{"generation", "gen-1"}, {"nonce", "n"}, {"protocol_version", 1}};
  EXPECT_TRUE(rezavoviv_recovery_barrier_verify(sealed_state(good), key_of(1)).has_value());
  auto extra = good;
  extra["more"] = true;
  extra["writer"] = nlohmann::json::object();
  EXPECT_TRUE(rezavoviv_recovery_barrier_verify(sealed_state(extra), key_of(1)).has_value());
  auto other_generation = good;
  other_generation["generation"] = "gen-2";
  auto version_two = good;
  version_two["protocol_version"] = 2;
  for (const auto& state : {sealed_state(other_generation), sealed_state(version_two),
                            sealed_state(good, "sessions")})
    EXPECT_FALSE(rezavoviv_recovery_barrier_verify(state, key_of(1)).has_value());
}

TEST_F(RecoveryStoreTest, BarrierVerifyRefusesEachPartOfTheBarrierDescriptionThatDoesNotHold) {
  const auto seal = [](nlohmann::json value, std::string row_id = "gen-1", std::string workspace = "ws") {
    e2ee::OwnedProtectedField field{"__corvane_rezavoviv_control", std::move(row_id), "$snapshot_barrier",
                                    std::string(32, 'a'), 1, false, std::nullopt, std::move(value)};
    auto sealed = e2ee::e2ee_seal_field(key_of(1), workspace, std::move(field));
    return RezavovivRecoveryState{1, "gen-1", "acct", "ws", key_of(1).key_id, Phase::need_first_logout,
                                  sealed->record_id, sealed->payload, recovery_barrier_payload_hash(sealed->payload)};
  };
  const nlohmann::json good{{"generation", "gen-1"}, {"nonce", "n"}, {"protocol_version", 1}};
  struct Case {
    const char* name;
    std::function<void(RezavovivRecoveryState&, e2ee::WorkspaceKey&)> change;
    nlohmann::json value;
  };
  const auto without = [&](const char* member) {
    auto v = good;
    v.erase(member);
    return v;
  };
  const auto with = [&](const char* member, nlohmann::json x) {
    auto v = good;
    v[member] = std::move(x);
    return v;
  };
  const auto keep = [](RezavovivRecoveryState&, e2ee::WorkspaceKey&) {};
  const Case cases[] = {
      {"protocol version 2", [](auto& s, auto&) { s.protocol_version = 2; }, good},
      {"a key entry of another id", [](auto&, auto& k) { k.key_id += "x"; }, good},
      {"the hash padded", [](auto& s, auto&) { s.barrier_payload_hash += "="; }, good},
      {"the hash in standard base64",
       [](auto& s, auto&) {
         std::ranges::replace(s.barrier_payload_hash, '-', '+');
         std::ranges::replace(s.barrier_payload_hash, '_', '/');
         s.barrier_payload_hash = s.barrier_payload_hash == recovery_barrier_payload_hash(s.barrier_payload)
                                      ? s.barrier_payload_hash + "+"
                                      : s.barrier_payload_hash;
       },
       good},
      {"a payload of another record", [](auto& s, auto&) { s.barrier_id += "x"; }, good},
      {"a payload of another workspace", [](auto& s, auto&) { s.workspace_id = "ws-2"; }, good},
      {"protocol version 1.0", keep, with("protocol_version", 1.0)},
      {"a number as generation", keep, with("generation", 1)},
      {"no nonce", keep, without("nonce")},
      {"a number as nonce", keep, with("nonce", 7)},
  };
  for (const auto& c : cases) {
    auto state = seal(c.value);
    auto key = key_of(1);
    c.change(state, key);
    const auto verified = rezavoviv_recovery_barrier_verify(state, key);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error().to_string(), kInvalid) << c.name;
  }
  auto intact = seal(good);
  EXPECT_TRUE(rezavoviv_recovery_barrier_verify(intact, key_of(1)).has_value());
}

TEST_F(RecoveryStoreTest, EmptinessAndPendingReads) {
  EXPECT_EQ(rezavoviv_replica_is_empty(conn()), true);
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('r1', 'ws', 'p')");
  EXPECT_EQ(rezavoviv_replica_is_empty(conn()), false);

  auto pending = rezavoviv_resync_pending_load(conn());
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->has_value());
  for (const auto& [stored, generation] : std::vector<std::pair<std::string, std::string>>{
           {R"("gen-1")", "gen-1"}, {R"( "g \"q\"" )", "g \"q\""}}) {
    set_pending(stored);
    pending = rezavoviv_resync_pending_load(conn());
    ASSERT_TRUE(pending.has_value() && pending->has_value()) << stored;
    EXPECT_EQ(**pending, generation);
  }
  for (const std::string stored : {"null", "5", R"("a" "b")", R"(["a"])"}) {
    set_pending(stored);
    pending = rezavoviv_resync_pending_load(conn());
    ASSERT_FALSE(pending.has_value()) << stored;
    EXPECT_EQ(pending.error().to_string(), "RezavOviv workspace projection is invalid");
  }
}

}  // namespace
}  // namespace db_app
