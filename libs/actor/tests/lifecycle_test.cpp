// Start, stop and kill.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <actor/registry.hpp>
#include <actor/spawn.hpp>
#include <async/testing.hpp>
#include <actor/detail/core.hpp>

#include "probe.hpp"

namespace actor_test {
namespace {

using Start = ProbeArgs::Start;

struct StartCase {
  Start start;
  std::string text;
  bool typed;  // the spawner can recognise the start error by its type
};

class StartFailure : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartFailure, FailsTheSpawnWithTheStartErrorAndFreesTheName) {
  async::testing::run_paused([](StartCase c) -> async::Task<void> {
    auto spawned = co_await spawn_probe("starter", std::make_shared<Journal>(), c.start);
    EXPECT_FALSE(spawned.has_value());
    if (!spawned) {
      EXPECT_EQ(spawned.error().kind, actor::SpawnError::Kind::start_failed);
      EXPECT_EQ(spawned.error().to_string(), c.text);
      EXPECT_EQ(spawned.error().error->get<StartRefused>() != nullptr, c.typed);
    }
    EXPECT_FALSE(actor::where_is("starter"));
    auto again = co_await spawn_probe("starter");
    EXPECT_TRUE(again.has_value());
  }(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Actor, StartFailure,
    ::testing::Values(StartCase{Start::refuse, "actor 'starter' failed to start: start refused", true},
                      StartCase{Start::panic, "actor 'starter' failed to start: panicked: boom at start", false}));

TEST(Actor, StopIsTakenBeforeQueuedMessagesWhichAreDroppedAfterTheStopHook) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto spawned = co_await spawn_probe(std::nullopt, journal);
    auto probe = spawned->actor;

    EXPECT_TRUE(probe.cast(Sleep{1s}).has_value());  // keeps the actor busy while the rest queues up
    EXPECT_TRUE(probe.cast(Record{"queued"}).has_value());
    auto call = [](actor::ActorRef<ProbeMsg> probe, std::shared_ptr<Journal> journal)
        -> async::Task<std::expected<int, actor::CallError<ProbeMsg>>> {
      auto build = [](actor::ReplyPort<int> port) { return ProbeMsg{Echo{1, std::move(port)}}; };
      auto reply = co_await probe.call<int>(build);
      journal->add("reply dropped");
      co_return reply;
    };
    auto queued_call = async::spawn(call(probe, journal));
    co_await async::sleep(1ms);
    probe.stop("done");
    co_await probe.wait();

    EXPECT_EQ(journal->entries(),
              (std::vector<std::string>{"start", "slept", "stop taken", "reply dropped", "stop step"}));
    auto reply = co_await queued_call.join();
    EXPECT_EQ(reply->error().kind, actor::MessagingError::Kind::no_reply);
    auto late = probe.cast(Record{"late"});
    EXPECT_FALSE(late.has_value());
    if (!late) {
      EXPECT_EQ(std::get<Record>(late.error().message).entry, "late");  // comes back unsent
    }
    EXPECT_TRUE(probe.is_stopped());
  }());
}

TEST(Actor, KillInterruptsTheRunningHandlerAndSkipsTheStopStep) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto spawned = co_await spawn_probe(std::nullopt, journal);
    const auto began = async::Clock::global().now();
    EXPECT_TRUE(spawned->actor.cast(Sleep{1h}).has_value());
    co_await async::sleep(1s);
    spawned->actor.kill();
    EXPECT_TRUE((co_await spawned->join_handle.join()).has_value());

    EXPECT_LT(async::Clock::global().now() - began, 1h);
    EXPECT_EQ(journal->entries(), (std::vector<std::string>{"start"}));
  }());
}

TEST(Actor, StopAndWaitTellsATimeOutFromAnEnd) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto quick = co_await spawn_probe(std::nullopt);
    auto slow = co_await spawn_probe(std::nullopt);
    // The stop step takes 1 s.
    auto in_time = co_await quick->actor.stop_and_wait("bye", 2s);
    auto too_late = co_await slow->actor.stop_and_wait("bye", 500ms);
    EXPECT_TRUE(in_time.has_value());
    EXPECT_TRUE(quick->actor.is_stopped());
    EXPECT_FALSE(too_late.has_value());
    if (!too_late) {
      EXPECT_EQ(too_late.error().kind, actor::MessagingError::Kind::timed_out);
    }
    EXPECT_FALSE(slow->actor.is_stopped());
    co_await slow->actor.wait();
  }());
}

TEST(Actor, TimedOutWaitsForTheEndLeaveNothingBehind) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto slow = co_await spawn_probe(std::nullopt);
    const auto& core = actor::detail::CellAccess::core(slow->actor);
    for (int i = 0; i < 3; ++i) {  // the stop step takes 1 s
      auto waited = co_await slow->actor.stop_and_wait("bye", 100ms);
      EXPECT_FALSE(waited.has_value());
    }
    EXPECT_FALSE(core->has_end_waiters());
    co_await slow->actor.wait();
    EXPECT_FALSE(core->has_end_waiters());
  }());
}

using SpawnOutcome = std::expected<actor::Spawned<ProbeMsg>, actor::SpawnError>;

async::Task<void> spawn_into(std::string name, std::optional<SpawnOutcome>* out) {
  out->emplace(co_await spawn_probe(std::move(name)));
}

async::Task<void> wait_into(actor::ActorCell cell, bool* ended) {
  co_await cell.wait();
  *ended = true;
}

// A private io_context run one handler at a time: the kill lands after the spawner launched the actor's
// task and before that task's first turn.
TEST(Actor, KilledBeforeItsTasksFirstTurnStillEnds) {
  boost::asio::io_context context;
  std::optional<SpawnOutcome> spawned;
  auto spawner = async::spawn(context.get_executor(), spawn_into("early", &spawned));
  while (!actor::where_is("early")) ASSERT_EQ(context.poll_one(), 1u);
  auto early = *actor::where_is("early");
  early.kill();
  bool ended = false;
  auto waiter = async::spawn(context.get_executor(), wait_into(early, &ended));
  context.poll();  // runs until nothing is ready: everything here happens inside this context

  ASSERT_TRUE(spawned.has_value());
  ASSERT_FALSE(spawned->has_value());
  EXPECT_EQ(spawned->error().to_string(),
            "actor 'early' failed to start: the actor was killed before its start step finished");
  EXPECT_TRUE(ended);
  EXPECT_TRUE(early.is_stopped());
  EXPECT_FALSE(actor::where_is("early"));
}

}  // namespace
}  // namespace actor_test
