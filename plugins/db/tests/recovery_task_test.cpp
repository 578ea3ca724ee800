// The recovery task on the paused clock with scripted steps: the pauses after each outcome, the
// warning rule of a failing recovery, a step cut short by an activity, a stop or an epoch change
// (driven to its end under interrupts, then the fence), and the slot's start and stop.
#include <gtest/gtest.h>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>

#include "db-plugin/runtime/recovery_task.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;
using Outcome = RecoveryStepOutcome;
using Phase = db_app::RezavovivRecoveryPhase;

// A step per entry of a script; each records when it began, sets its phase and, when told to, waits
// until its signal is set and reports Stopped.
struct Script {
  struct Entry {
    DbResult<Outcome> result;
    bool block = false;
  };
  std::vector<Entry> entries;
  std::vector<async::TimePoint> began;
  std::vector<bool> flag_seen;
  std::size_t next = 0;

  RecoveryStep step() {
    return [this](RecoveryStepRun run) -> async::Task<DbResult<Outcome>> {
      began.push_back(async::Clock::global().now());
      run.set_phase(Phase::need_barrier_confirm);
      const auto& entry = entries.at(std::min(next++, entries.size() - 1));
      if (entry.block) {
        co_await async::select(async::sleep(24h), run.token.cancelled());
        flag_seen.push_back(run.cancelled->load());
        co_return Outcome::stopped;
      }
      co_return entry.result;
    };
  }
};

class RecoveryTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  RecoveryTaskInputs inputs(Script& script) {
    progress_->begin("gen-1");
    return {.generation = "gen-1",
            .epoch_at_start = epoch_->value.load(),
            .epoch = epoch_,
            .progress = progress_,
            .service = service_,
            .step = script.step(),
            .interrupt = [this] { ++interrupts_; },
            .fence = [this]() -> async::Task<void> {
              ++fences_;
              co_return;
            }};
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& event : log_->events())
      if (event.name == "RezavOviv recovery remains pending") {
        std::string line;
        for (const auto& field : event.fields) line += field.name + "=" + base::log::format_value(field.value) + " ";
        out.push_back(line);
      }
    return out;
  }

  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
  std::shared_ptr<RecoveryEpoch> epoch_ = std::make_shared<RecoveryEpoch>();
  std::shared_ptr<RecoveryProgressRecord> progress_ = std::make_shared<RecoveryProgressRecord>();
  std::shared_ptr<db_sync::E2eeSyncService> service_ = db_sync::E2eeSyncService::create();
  int interrupts_ = 0;
  int fences_ = 0;
};

TEST_F(RecoveryTaskTest, EachOutcomeSetsThePauseBeforeTheNextStep) {
  Script script{{{Outcome::advanced}, {Outcome::waiting}, {std::unexpected(DbPluginError::io("relay down"))},
                 {Outcome::stopped}, {Outcome::advanced}, {Outcome::completed}}};
  async::testing::run_paused([&]() -> async::Task<void> {
    auto [stop, receive] = async::oneshot<std::monostate>();
    co_await rezavoviv_recovery_task(inputs(script), std::move(receive));
  }());
  ASSERT_EQ(script.began.size(), 6u);
  const std::vector<async::Duration> expected{200ms, 5s, 5s, 0s, 200ms};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(script.began[i + 1] - script.began[i]), expected[i]) << i;
  EXPECT_EQ(progress_->snapshot(), RezavovivRecoveryProgress{});  // finished: emptied
  EXPECT_EQ(warnings(), std::vector<std::string>{"error=\"relay down\" phase=Some(NeedBarrierConfirm) generation=gen-1 "});
  EXPECT_EQ(interrupts_, 0);
}

TEST_F(RecoveryTaskTest, AFailureIsRecordedEveryTimeButWarnedOnlyWhenItChangesOrHourly) {
  // 800 failures 5 s apart (about 67 minutes), then another text, then progress.
  Script script;
  for (int i = 0; i < 800; ++i) script.entries.push_back({std::unexpected(DbPluginError::io("relay down"))});
  script.entries.push_back({std::unexpected(DbPluginError::io("token expired"))});
  script.entries.push_back({Outcome::completed});
  std::optional<RezavovivRecoveryProgress> after_failures;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto [stop, receive] = async::oneshot<std::monostate>();
    auto task = async::spawn(rezavoviv_recovery_task(inputs(script), std::move(receive)));
    co_await async::sleep(800 * 5s + 1s);
    after_failures = progress_->snapshot();
    (void)co_await task.join();
  }());
  ASSERT_TRUE(after_failures);
  EXPECT_TRUE(after_failures->failed);
  EXPECT_EQ(after_failures->error, "NeedBarrierConfirm: token expired");
  const auto shown = warnings();
  ASSERT_EQ(shown.size(), 3u);  // the first, once more after an hour, and the new text
  EXPECT_NE(shown[0].find("relay down"), std::string::npos);
  EXPECT_NE(shown[1].find("relay down"), std::string::npos);
  EXPECT_NE(shown[2].find("token expired"), std::string::npos);
}

TEST_F(RecoveryTaskTest, AStepCutShortByAnActivityRunsAgainAtOnceWhenItEnds) {
  Script script{{{Outcome::stopped, true}, {Outcome::completed}}};
  async::TimePoint resumed_at{};
  async::testing::run_paused([&]() -> async::Task<void> {
    auto [stop, receive] = async::oneshot<std::monostate>();
    auto task = async::spawn(rezavoviv_recovery_task(inputs(script), std::move(receive)));
    co_await async::sleep(1s);
    service_->register_rezavoviv_activity("capture", "meeting-1");
    co_await async::sleep(10min);
    EXPECT_EQ(script.began.size(), 1u);  // nothing runs during the capture
    EXPECT_TRUE(service_->remove_rezavoviv_activity("capture", "meeting-1"));
    resumed_at = async::Clock::global().now();
    service_->raise_rezavoviv_activity_changed();
    (void)co_await task.join();
  }());
  ASSERT_EQ(script.began.size(), 2u);
  EXPECT_EQ(script.flag_seen, std::vector<bool>{true});
  EXPECT_LT(script.began[1] - resumed_at, 1ms);
  EXPECT_GT(interrupts_, 0);
  EXPECT_EQ(fences_, 1);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(progress_->snapshot(), RezavovivRecoveryProgress{});
}

TEST_F(RecoveryTaskTest, AStopOrAnEpochChangeEndsTheTaskAfterItsStep) {
  for (const bool by_epoch : {false, true}) {
    Script script{{{Outcome::stopped, true}}};
    fences_ = 0;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto [stop, receive] = async::oneshot<std::monostate>();
      auto task = async::spawn(rezavoviv_recovery_task(inputs(script), std::move(receive)));
      co_await async::sleep(1s);
      if (by_epoch)
        epoch_->bump();
      else
        (void)std::move(stop).send(std::monostate{});
      (void)co_await task.join();
    }());
    EXPECT_EQ(script.began.size(), 1u) << by_epoch;
    EXPECT_EQ(script.flag_seen, std::vector<bool>{true}) << by_epoch;  // driven to its end, not dropped
    EXPECT_EQ(fences_, 1) << by_epoch;
    EXPECT_TRUE(progress_->is_current("gen-1")) << by_epoch;  // left for the slot to clear
  }
}

TEST_F(RecoveryTaskTest, TheSlotKeepsOneTaskAndAStartReplacesTheOneBefore) {
  Script first{{{Outcome::stopped, true}}};
  Script second{{{Outcome::stopped, true}}};
  async::testing::run_paused([&]() -> async::Task<void> {
    RecoveryTaskSlot slot(progress_);
    co_await slot.stop();  // nothing registered
    EXPECT_EQ(progress_->snapshot(), RezavovivRecoveryProgress{});
    co_await slot.start(inputs(first));
    co_await async::sleep(1s);
    auto next = inputs(second);
    next.generation = "gen-2";
    co_await slot.start(std::move(next));
    EXPECT_EQ(first.flag_seen, std::vector<bool>{true});  // stopped and awaited first
    const auto now = progress_->snapshot();
    EXPECT_EQ(now.generation, "gen-2");
    EXPECT_FALSE(now.failed);
    co_await async::sleep(1s);
    EXPECT_EQ(second.began.size(), 1u);
    co_await slot.stop();
    EXPECT_FALSE(slot.registered());
    EXPECT_EQ(second.flag_seen, std::vector<bool>{true});
    EXPECT_EQ(progress_->snapshot(), RezavovivRecoveryProgress{});
  }());
}

TEST(RecoveryProgressRecordTest, OperationsActOnlyForTheCurrentGenerationAndDelayShowsAfterAMinute) {
  async::testing::run_paused([]() -> async::Task<void> {
    RecoveryProgressRecord record;
    record.begin("a");
    record.fail("b", "other run");
    EXPECT_FALSE(record.snapshot().failed);
    EXPECT_FALSE(record.delayed("a", async::Clock::global().now() + 59s));
    EXPECT_TRUE(record.delayed("a", async::Clock::global().now() + 60s));
    EXPECT_FALSE(record.delayed("b", async::Clock::global().now() + 60s));
    record.fail("a", "relay down");
    EXPECT_TRUE(record.delayed("a", async::Clock::global().now()));
    EXPECT_EQ(record.error_for("a"), "relay down");
    EXPECT_EQ(record.error_for("b"), std::nullopt);
    record.restart("a");
    EXPECT_FALSE(record.snapshot().failed);
    EXPECT_EQ(record.error_for("a"), std::nullopt);
    record.finish("b");
    EXPECT_TRUE(record.is_current("a"));
    record.finish("a");
    EXPECT_EQ(record.snapshot(), RezavovivRecoveryProgress{});
    co_return;
  }());
}

}  // namespace
}  // namespace db_plugin
