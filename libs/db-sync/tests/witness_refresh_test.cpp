// The witness phases and refresh between two devices over the relay, with the proxy's faults.
#include <gtest/gtest.h>

#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/phases.hpp"
#include "db-sync/witness/publication.hpp"
#include "db-sync/witness/refresh.hpp"
#include "witness_devices.hpp"

namespace db_sync {
namespace {

namespace edits = test_support::witness_edits;

class WitnessRefreshTest : public WitnessDevicesTest {
 protected:
  // The phases on `device`; counts the hydration steps they run.
  WitnessResult<void> sync_run(Device& device, int* hydrations = nullptr, CancelSignal cancel = {}) {
    const auto key_ring = ring();
    return on<WitnessResult<void>>(device, [&](db_core::Db db) -> async::Task<WitnessResult<void>> {
      WitnessHydrateStep step = [hydrations]() -> async::Task<WitnessResult<void>> {
        if (hydrations) ++*hydrations;
        co_return WitnessResult<void>{};
      };
      co_return co_await witness_sync_run(client_, db, key_ring, std::move(step), cancel);
    });
  }
  WitnessResult<std::uint64_t> refresh(Device& device, WitnessRefreshHydration hydration = WitnessRefreshHydration::none()) {
    const auto key_ring = ring();
    return on<WitnessResult<std::uint64_t>>(device, [&](db_core::Db db) -> async::Task<WitnessResult<std::uint64_t>> {
      co_return co_await e2ee_witness_refresh(client_, db, key_ring, std::move(hydration), CancelSignal{});
    });
  }
  // The plain table and the witness tables B holds.
  struct Footprint {
    std::int64_t organizations, witnessed, cursor;
    bool operator==(const Footprint&) const = default;
  };
  Footprint footprint(Device& device) {
    return {count(device, "SELECT count(*) FROM organizations"), count(device, "SELECT count(*) FROM e2ee_witness_records"),
            cursor(device)};
  }
};

TEST_F(WitnessRefreshTest, PhasesRefuseInitializeOrJoinByTheLogAndTheDevicesState) {
  // A new log on a device without encrypted state: refused before anything is sent.
  EXPECT_EQ(sync_run(b_).error().message, "E2EE freshness witness must be initialized from an existing trusted device");
  EXPECT_EQ(requests_with("POST"), 0u);
  EXPECT_EQ(requests_with("GET"), 1u);

  // A device with encrypted state initializes the log and reads its own events back.
  seal_rows(a_, 3);
  const auto queued = count(a_, "SELECT count(*) FROM e2ee_witness_pending");
  int a_hydrations = 0;
  ASSERT_TRUE(sync_run(a_, &a_hydrations).has_value());
  ASSERT_GE(proxy_->requests().size(), 3u);
  EXPECT_EQ(proxy_->requests()[2].method, "POST");
  EXPECT_TRUE(proxy_->requests()[2].body.starts_with(R"({"initialize":true,)"));
  EXPECT_EQ(cursor(a_), queued);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_witness_records WHERE sequence > 0"), queued);
  EXPECT_EQ(a_hydrations, 1);

  // The other device joins the initialized log: nothing to publish, the whole log read and stored.
  int b_hydrations = 0;
  ASSERT_TRUE(sync_run(b_, &b_hydrations).has_value());
  EXPECT_EQ(cursor(b_), queued);
  EXPECT_EQ(count(b_, "SELECT count(*) FROM e2ee_witness_records"), queued);
  EXPECT_EQ(b_hydrations, 1);
  // Caught up: another run reads one empty page and hydrates nothing.
  ASSERT_TRUE(sync_run(b_, &b_hydrations).has_value());
  EXPECT_EQ(b_hydrations, 1);

  // Cancelled before the local-state question of a new log.
  CancelSignal cancelled;
  cancelled.cancel();
  EXPECT_EQ(sync_run(b_, nullptr, cancelled).error().message, "E2EE witness request cancelled");
}

TEST_F(WitnessRefreshTest, ReadsALongLogPageByPageUpToTheFirstPagesEnd) {
  seal_rows(a_, 30);
  const auto queued = count(a_, "SELECT count(*) FROM e2ee_witness_pending");
  ASSERT_GT(queued, 256);  // the relay's pages hold 256 events
  ASSERT_TRUE(sync_run(a_).has_value());
  int hydrations = 0;
  ASSERT_TRUE(sync_run(b_, &hydrations).has_value());
  EXPECT_EQ(hydrations, 2);
  EXPECT_EQ(cursor(b_), queued);
  EXPECT_EQ(count(b_, "SELECT count(*) FROM e2ee_witness_records"), queued);
}

TEST_F(WitnessRefreshTest, RefusesTamperedOrReplayedPagesAndStoresNothingOfThem) {
  seal_rows(a_, 2);
  ASSERT_TRUE(sync_run(a_).has_value());
  const auto events = static_cast<std::uint64_t>(cursor(a_));
  ASSERT_GE(events, 3u);
  struct Case {
    const char* name;
    FaultProxy::Action action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"payload changed, hash kept", FaultProxy::Rewrite{edits::alter_payload(1, false)},
       "E2EE witness state failed: the encrypted payload failed authentication"},
      {"payload changed, hash recomputed", FaultProxy::Rewrite{edits::alter_payload(1, true)},
       "E2EE witness state failed: the encrypted payload failed authentication"},
      {"payloads swapped between records", FaultProxy::Rewrite{edits::swap_payloads(0, 1)},
       "E2EE witness state failed: the encrypted payload failed authentication"},
      {"head below the page", FaultProxy::Rewrite{edits::set_head_sequence(1)}, "E2EE witness page is invalid"},
      {"an extra key", FaultProxy::Rewrite{edits::add_key("extra", 1)}, "E2EE witness read response is invalid"},
      {"a 500 with a text body", FaultProxy::Answer{.status = 500, .retry_after = {}, .body = "oops"},
       "E2EE witness read was rejected with status 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rule = on_read(c.action);
    auto epoch_service = E2eeSyncService::create();
    EXPECT_EQ(refresh(b_, WitnessRefreshHydration::request_reconciliation(epoch_service)).error().message, c.message);
    EXPECT_EQ(footprint(b_), (Footprint{0, 0, 0}));
    proxy_->remove_rule(rule);
  }
  // A page with events files its reconciliation request before its records are checked.
  const auto rule = on_read(FaultProxy::Rewrite{edits::alter_payload(0, false)});
  auto service = E2eeSyncService::create();
  EXPECT_FALSE(refresh(b_, WitnessRefreshHydration::request_reconciliation(service)).has_value());
  EXPECT_EQ(service->requested_epoch(), 1u);
  proxy_->remove_rule(rule);

  ASSERT_EQ(refresh(b_).value(), events);
  EXPECT_EQ(footprint(b_), (Footprint{0, static_cast<std::int64_t>(events), static_cast<std::int64_t>(events)}));
  // A log that goes back: the head below the stored cursor, or an older page replayed.
  proxy_->clear_rules();
  on_read(FaultProxy::Rewrite{edits::set_head_sequence(events - 1)});
  EXPECT_EQ(refresh(b_).error().message, "E2EE witness page is invalid");
  proxy_->clear_rules();
  on_read(FaultProxy::Replay{1});  // A's read of the whole log
  EXPECT_EQ(refresh(b_).error().message, "E2EE witness event is invalid");
  EXPECT_EQ(cursor(b_), static_cast<std::int64_t>(events));
}

TEST_F(WitnessRefreshTest, AnUninitializedLogIsNotRefreshed) {
  EXPECT_EQ(refresh(b_).error().message, "E2EE freshness witness is not initialized");
  exec(b_, "INSERT INTO e2ee_witness_state (workspace_id, last_sequence) VALUES ('" + account_.id + "', 5)");
  EXPECT_EQ(refresh(b_).error().message, "E2EE witness page is invalid");  // validation comes first
}

TEST(WitnessPageValidation, RulesInOrder) {
  const auto event = [](std::uint64_t sequence, std::size_t bytes = 1) {
    return ReadEvent{sequence, "r", "h", std::string(bytes, 'p')};
  };
  const auto page = [](std::uint64_t head, std::uint64_t through, std::uint64_t next, std::vector<ReadEvent> events,
                       bool initialized = true) {
    return ReadPage{initialized, initialized ? std::optional<std::string>("t") : std::nullopt, head, through, next,
                    std::move(events)};
  };
  struct Case {
    const char* name;
    ReadPage page;
    std::uint64_t after;
    std::optional<std::uint64_t> bound;
    std::string error;  // empty: valid
  };
  auto no_mark = page(2, 2, 2, {event(1), event(2)});
  no_mark.initialized_at.reset();
  const std::vector<Case> cases = {
      {"two events", page(5, 2, 2, {event(1), event(2)}), 0, std::nullopt, ""},
      {"caught up", page(3, 3, 3, {}), 3, std::nullopt, ""},
      {"new log", page(0, 0, 0, {}, false), 0, std::nullopt, ""},
      {"initialized without a mark", no_mark, 0, std::nullopt, "E2EE witness page is invalid"},
      {"another bound", page(5, 4, 4, {event(4)}), 3, 5, "E2EE witness page is invalid"},
      {"head below through", page(1, 2, 2, {event(2)}), 1, std::nullopt, "E2EE witness page is invalid"},
      {"through below after", page(5, 2, 2, {}), 3, std::nullopt, "E2EE witness page is invalid"},
      {"next past through", page(5, 2, 3, {event(2)}), 0, std::nullopt, "E2EE witness page is invalid"},
      {"last event not next", page(5, 3, 3, {event(2)}), 0, std::nullopt, "E2EE witness page is invalid"},
      {"empty page short of through", page(5, 4, 3, {}), 3, std::nullopt, "E2EE witness page is invalid"},
      {"event at after", page(5, 3, 3, {event(2), event(3)}), 2, std::nullopt, "E2EE witness event is invalid"},
      {"events out of order", page(5, 3, 3, {event(2), event(1), event(3)}), 0, std::nullopt,
       "E2EE witness event is invalid"},
      {"empty payload", page(5, 1, 1, {event(1, 0)}), 0, std::nullopt, "E2EE witness event is invalid"},
      {"payload over 16 MiB", page(5, 1, 1, {event(1, kWitnessMaxPayloadBytes + 1)}), 0, std::nullopt,
       "E2EE witness event is invalid"},
  };
  for (const auto& c : cases) {
    const auto checked = witness_validate_page(c.page, c.after, c.bound);
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace db_sync
