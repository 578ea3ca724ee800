#include "rezavoviv-runtime/cycle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/testing.hpp"

namespace rezavoviv_runtime {
namespace {

using db_sync::AfterReceiveOutcome;
using db_sync::BeforeSendOutcome;

rezavoviv::NetworkResult send_of(std::string status) {
  return {rezavoviv::NetworkSendResult{std::move(status), 4, 4, 1, 100, std::nullopt}, std::nullopt};
}
rezavoviv::NetworkResult complete_receive() {
  rezavoviv::NetworkReceiveResult receive;
  receive.complete = true;
  return {std::nullopt, receive};
}
rezavoviv::RezavovivError timed_out() { return storage::IoError{"timed out", {}}; }

// Hooks and steps in one script: what each answers, what the pass saw, and the order of the calls.
struct Script {
  std::vector<bool> outbound = {false, false};  // answers of the outbound checks, in order
  std::optional<BeforeSendOutcome> before = BeforeSendOutcome::proceed;  // none: the hook fails
  std::optional<AfterReceiveOutcome> after = AfterReceiveOutcome{};
  SyncResult<NetworkResult> sent = send_of("synced");
  SyncResult<NetworkResult> received = complete_receive();
  bool paused_at_start = false;
  bool pause_during_send = false;
};

struct Recorder {
  std::vector<std::string> calls;
  std::optional<bool> unsent_at_after_receive;
};

class ScriptedHooks final : public db_sync::RezavovivReplicaHooks {
 public:
  ScriptedHooks(const Script& script, Recorder& recorder, std::shared_ptr<RuntimeStateCell> state)
      : paused_(script.paused_at_start), script_(script), recorder_(recorder), state_(std::move(state)) {}
  bool should_defer() const override { return paused_; }
  void reset() override {}
  async::Task<db_sync::WitnessResult<BeforeSendOutcome>> before_send(db_core::Db) override {
    recorder_.calls.push_back("before");
    if (!script_.before) co_return std::unexpected(db_sync::WitnessError{db_sync::WitnessError::Kind::Other, "E2EE witness request failed"});
    co_return *script_.before;
  }
  async::Task<db_sync::WitnessResult<AfterReceiveOutcome>> after_receive(
      db_core::Db, std::optional<db_app::NetworkReceiveResult>) override {
    recorder_.calls.push_back("after");
    recorder_.unsent_at_after_receive = with_state(*state_, [](RezavovivRuntimeState& s) { return s.has_unsent_changes; });
    co_return *script_.after;
  }
  bool paused_;

 private:
  const Script& script_;
  Recorder& recorder_;
  std::shared_ptr<RuntimeStateCell> state_;
};

class ScriptedSteps final : public RezavovivCycleSteps {
 public:
  ScriptedSteps(const Script& script, Recorder& recorder, ScriptedHooks*& hooks)
      : script_(script), recorder_(recorder), hooks_(hooks) {}
  async::Task<SyncResult<bool>> has_outbound_work() override {
    recorder_.calls.push_back("outbound");
    co_return script_.outbound.at(checks_++);
  }
  async::Task<SyncResult<NetworkResult>> send_changes(std::function<bool()>) override {
    recorder_.calls.push_back("send");
    if (script_.pause_during_send) hooks_->paused_ = true;
    co_return script_.sent;
  }
  async::Task<SyncResult<NetworkResult>> receive_changes() override {
    recorder_.calls.push_back("receive");
    co_return script_.received;
  }

 private:
  const Script& script_;
  Recorder& recorder_;
  ScriptedHooks*& hooks_;
  std::size_t checks_ = 0;
};

struct Ran {
  PassOutcome outcome;
  Recorder recorder;
  std::optional<bool> unsent;
};

Ran run(const Script& script, bool with_hooks = true) {
  Ran ran{DeferredPass{}, {}, std::nullopt};
  auto state = std::make_shared<RuntimeStateCell>();
  with_state(*state, [](RezavovivRuntimeState& s) { s.has_unsent_changes = true; });  // what an earlier pass left
  auto hooks = std::make_shared<ScriptedHooks>(script, ran.recorder, state);
  ScriptedHooks* raw = hooks.get();
  auto slot = std::make_shared<HookSlot>();
  if (with_hooks) slot->set(hooks);
  async::testing::run_paused([&]() -> async::Task<void> {
    CycleContext context{.steps = std::make_shared<ScriptedSteps>(script, ran.recorder, raw),
                         .sync_lock = std::make_shared<async::Mutex>(),
                         .state = state,
                         .hooks = slot,
                         .pool = db_core::Db::open_lazy({}, {})};
    ran.outcome = co_await run_sync_cycle(std::move(context));
  }());
  ran.unsent = with_state(*state, [](RezavovivRuntimeState& s) { return s.has_unsent_changes; });
  return ran;
}

using Calls = std::vector<std::string>;
bool deferred(const Ran& ran) { return std::holds_alternative<DeferredPass>(ran.outcome); }
bool failed(const Ran& ran) { return std::holds_alternative<rezavoviv::RezavovivError>(ran.outcome); }

TEST(SyncCycle, StepsHooksAndTheUnsentFlagByCase) {
  struct Case {
    const char* name;
    Script script;
    Calls calls;
    enum { finished, deferred, failed } outcome;
    std::optional<bool> unsent_at_after;  // what the after-receive hook saw
    std::optional<bool> unsent;           // at the end
  };
  Script none;
  Script changes;
  changes.outbound = {true};
  Script receive_only = changes;
  receive_only.before = BeforeSendOutcome::receive_only;
  Script hook_deferred = changes;
  hook_deferred.before = BeforeSendOutcome::cancelled;
  Script synced_capitals = changes;
  synced_capitals.sent = send_of("SYNCED");
  Script out_of_sync = changes;
  out_of_sync.sent = send_of("out-of-sync");
  out_of_sync.after = AfterReceiveOutcome{.follow_up = true};
  Script paused_send = changes;
  paused_send.pause_during_send = true;
  paused_send.sent = std::unexpected(timed_out());
  Script receive_fails = changes;
  receive_fails.received = std::unexpected(timed_out());
  Script withdrawn = changes;
  withdrawn.after = AfterReceiveOutcome{.follow_up = false, .cancelled = true};
  Script hook_fails = changes;
  hook_fails.before = std::nullopt;
  Script paused = changes;
  paused.paused_at_start = true;
  Script produced = none;
  produced.outbound = {false, true};

  const std::vector<Case> cases = {
      {"nothing to send", none, {"outbound", "before", "outbound", "receive", "after"}, Case::finished, false, false},
      {"the hook produced changes", produced, {"outbound", "before", "outbound", "send", "receive", "after"},
       Case::finished, false, false},
      {"receive only", receive_only, {"outbound", "before", "receive", "after"}, Case::finished, false, false},
      {"the hook defers", hook_deferred, {"outbound", "before"}, Case::deferred, std::nullopt, true},
      {"synced in capitals", synced_capitals, {"outbound", "before", "send", "receive", "after"}, Case::finished,
       false, false},
      {"out of sync", out_of_sync, {"outbound", "before", "send", "receive", "after"}, Case::finished, true, true},
      {"paused while sending", paused_send, {"outbound", "before", "send"}, Case::deferred, std::nullopt, true},
      {"the receive fails", receive_fails, {"outbound", "before", "send", "receive"}, Case::failed, std::nullopt,
       false},
      {"the result withdrawn", withdrawn, {"outbound", "before", "send", "receive", "after"}, Case::deferred, false,
       false},
      {"the hook fails", hook_fails, {"outbound", "before"}, Case::failed, std::nullopt, true},
      {"paused at the start", paused, {}, Case::deferred, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto ran = run(c.script);
    EXPECT_EQ(ran.recorder.calls, c.calls) << c.name;
    EXPECT_EQ(std::holds_alternative<FinishedPass>(ran.outcome), c.outcome == Case::finished) << c.name;
    EXPECT_EQ(deferred(ran), c.outcome == Case::deferred) << c.name;
    EXPECT_EQ(failed(ran), c.outcome == Case::failed) << c.name;
    EXPECT_EQ(ran.recorder.unsent_at_after_receive, c.unsent_at_after) << c.name;
    EXPECT_EQ(ran.unsent, c.unsent) << c.name;
  }
}

TEST(SyncCycle, TheMergedResultTakesEachPartFromItsOwnStep) {
  Script changes;
  changes.outbound = {true};
  auto received = complete_receive();
  received.send = rezavoviv::NetworkSendResult{"synced", 1, 1, 0, 0, std::nullopt};
  changes.received = received;
  const auto ran = run(changes, false);
  ASSERT_TRUE(std::holds_alternative<FinishedPass>(ran.outcome));
  const auto& result = std::get<FinishedPass>(ran.outcome).result;
  ASSERT_TRUE(result.send && result.receive);
  EXPECT_EQ(result.send->bytes, 100) << "the send step's part, not the receive answer's";
  EXPECT_TRUE(result.receive->complete);

  const auto merged = merge_network_results({}, received);
  EXPECT_EQ(merged.send->bytes, 0) << "without a send, the receive answer's send part";
}

}  // namespace
}  // namespace rezavoviv_runtime
