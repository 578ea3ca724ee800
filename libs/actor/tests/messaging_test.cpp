// cast, call and send_after.
#include <gtest/gtest.h>

#include <actor/spawn.hpp>
#include <async/testing.hpp>

#include "probe.hpp"

namespace actor_test {
namespace {

using Kind = actor::MessagingError::Kind;

enum class Target { living, stopped };

struct CallCase {
  std::string label;
  Target target;
  std::function<ProbeMsg(actor::ReplyPort<int>)> build;
  std::optional<async::Duration> limit;
  std::optional<Kind> error;  // none: the reply 7
};

class CallOutcome : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallOutcome, IsToldApart) {
  async::testing::run_paused([](CallCase c) -> async::Task<void> {
    auto spawned = co_await spawn_probe(std::nullopt);
    auto probe = spawned->actor;
    if (c.target == Target::stopped) (void)co_await probe.stop_and_wait(std::nullopt, std::nullopt);

    auto reply = co_await probe.call<int>(c.build, c.limit);
    if (!c.error) {
      EXPECT_EQ(reply.value_or(-1), 7);
      co_return;
    }
    EXPECT_FALSE(reply.has_value());
    if (reply) co_return;
    EXPECT_EQ(reply.error().kind, *c.error);
    // Only a message that was never sent comes back.
    EXPECT_EQ(reply.error().unsent.has_value(), *c.error == Kind::send_failed);
  }(GetParam()));
}

ProbeMsg echo_seven(actor::ReplyPort<int> port) { return Echo{7, std::move(port)}; }

INSTANTIATE_TEST_SUITE_P(
    Actor, CallOutcome,
    ::testing::Values(CallCase{"reply", Target::living, echo_seven, std::nullopt, std::nullopt},
                      CallCase{"reply_within_limit", Target::living,
                               [](actor::ReplyPort<int> port) {
                                 return ProbeMsg{ReplyAfter{1s, 7, std::move(port)}};
                               },
                               2s, std::nullopt},
                      CallCase{"timed_out", Target::living,
                               [](actor::ReplyPort<int> port) {
                                 return ProbeMsg{ReplyAfter{3s, 7, std::move(port)}};
                               },
                               2s, Kind::timed_out},
                      CallCase{"reply_dropped", Target::living,
                               [](actor::ReplyPort<int> port) { return ProbeMsg{DropReply{std::move(port)}}; }, 2s,
                               Kind::no_reply},
                      CallCase{"actor_stopped", Target::stopped, echo_seven, 2s, Kind::send_failed}),
    [](const auto& info) { return info.param.label; });

TEST(Actor, ReplyPortCarriesTheCallersDeadline) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto spawned = co_await spawn_probe(std::nullopt);
    auto tell = [](actor::ReplyPort<std::optional<async::Duration>> port) {
      return ProbeMsg{TellDeadline{std::move(port)}};
    };
    auto limited = co_await spawned->actor.call<std::optional<async::Duration>>(tell, 5s);
    auto unlimited = co_await spawned->actor.call<std::optional<async::Duration>>(tell);
    EXPECT_EQ(limited.value_or(std::nullopt), std::optional<async::Duration>(5s));  // the clock stood still
    EXPECT_TRUE(unlimited.has_value() && !unlimited->has_value());
  }());
}

TEST(Actor, SendAfterDeliversWhenTheDelayHasPassedOnTheClock) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto spawned = co_await spawn_probe(std::nullopt, journal);
    auto gone = co_await spawn_probe(std::nullopt);
    (void)co_await gone->actor.stop_and_wait(std::nullopt, std::nullopt);

    spawned->actor.send_after(3s, Record{"late"});
    gone->actor.send_after(1s, Record{"nowhere"});  // refused when it fires; ignored
    co_await async::sleep(2999ms);
    EXPECT_FALSE(journal->contains("late"));
    co_await async::sleep(2ms);
    EXPECT_TRUE(journal->contains("late"));
  }());
}

TEST(Actor, SendAfterCountsTheDelayFromTheCallNotFromTheTimerTasksStart) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto spawned = co_await spawn_probe(std::nullopt, journal);

    spawned->actor.send_after(3s, Record{"late"});
    // Time passes before the timer task gets its first turn on this one thread.
    async::Clock::global().advance(2s);
    co_await async::sleep(999ms);
    EXPECT_FALSE(journal->contains("late"));
    co_await async::sleep(2ms);
    EXPECT_TRUE(journal->contains("late"));
  }());
}

}  // namespace
}  // namespace actor_test

namespace actor_test {
namespace {

// Messages queued behind a busy handler come in the order they were sent, while the mailbox grows
// past its first size and then wraps round, with some taken between the casts.
TEST(Actor, QueuedMessagesKeepTheirOrderAcrossTheMailboxGrowingAndWrapping) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto probe = (co_await spawn_probe(std::nullopt, journal))->actor;
    std::vector<std::string> expected{"start"};
    int next = 0;
    for (int batch : {5, 20, 7, 13}) {
      EXPECT_TRUE(probe.cast(Sleep{1ms}).has_value());
      expected.push_back("slept");
      for (int i = 0; i < batch; ++i, ++next) {
        EXPECT_TRUE(probe.cast(Record{std::to_string(next)}).has_value());
        expected.push_back(std::to_string(next));
      }
      co_await async::sleep(batch == 20 ? 2ms : 0ms);  // now and then the queue empties in between
    }
    co_await async::sleep(10ms);
    EXPECT_EQ(journal->entries(), expected);
    probe.kill();
    co_await probe.wait();
  }());
}

}  // namespace
}  // namespace actor_test
