// Linked actors and the notices their supervisor receives.
#include <gtest/gtest.h>

#include <actor/registry.hpp>
#include <actor/spawn.hpp>
#include <async/testing.hpp>

#include "probe.hpp"

namespace actor_test {
namespace {

struct EndCase {
  std::string label;
  std::function<void(const actor::ActorRef<ProbeMsg>&)> end;
  std::string notice;
  bool stop_step;
};

class ChildEnd : public ::testing::TestWithParam<EndCase> {};

// The child and its supervisor share one journal, so the order of the stop step and the notice shows.
TEST_P(ChildEnd, ReachesTheSupervisorAfterTheStopStep) {
  async::testing::run_paused([](EndCase c) -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto watcher = co_await actor::spawn(std::nullopt, Watcher{}, journal);
    auto child = co_await spawn_linked_probe("child", journal, watcher->actor);
    c.end(child->actor);
    co_await child->actor.wait();
    co_await async::sleep(1ms);  // lets the watcher take the notice

    std::vector<std::string> expected{"start", "started child"};
    if (c.stop_step) {
      expected.push_back("stop taken");
      expected.push_back("stop step");
    }
    expected.push_back(c.notice);
    EXPECT_EQ(journal->entries(), expected);
    EXPECT_FALSE(watcher->actor.is_stopped());  // a child's panic stays with the child
  }(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Actor, ChildEnd,
    ::testing::Values(
        EndCase{"stop", [](const auto& a) { a.stop("bye"); }, "terminated child bye", true},
        EndCase{"stop_without_reason", [](const auto& a) { a.stop(); }, "terminated child", true},
        EndCase{"kill", [](const auto& a) { a.kill(); }, "terminated child killed", false},
        EndCase{"handler_error", [](const auto& a) { (void)a.cast(Fail{}); }, "failed child asked to fail", false},
        EndCase{"handler_panic", [](const auto& a) { (void)a.cast(Panic{}); }, "failed child panicked: boom", false}),
    [](const auto& info) { return info.param.label; });

TEST(Actor, UnlinkedChildIsNoLongerReported) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto watcher = co_await actor::spawn(std::nullopt, Watcher{}, journal);
    auto child = co_await spawn_linked_probe("loose", std::make_shared<Journal>(), watcher->actor);
    child->actor.unlink(watcher->actor);
    (void)co_await child->actor.stop_and_wait(std::nullopt, std::nullopt);
    co_await async::sleep(1ms);
    EXPECT_EQ(journal->entries(), (std::vector<std::string>{"started loose"}));
  }());
}

TEST(Actor, EndingSupervisorKillsItsLinkedChildren) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto child_journal = std::make_shared<Journal>();
    auto watcher = co_await actor::spawn(std::nullopt, Watcher{}, std::make_shared<Journal>());
    auto child = co_await spawn_linked_probe(std::nullopt, child_journal, watcher->actor);
    (void)co_await watcher->actor.stop_and_wait(std::nullopt, std::nullopt);
    co_await child->actor.wait();
    EXPECT_FALSE(child_journal->contains("stop step"));
  }());
}

// Linking to a supervisor that has taken its children for the kill (or has ended) kills the child: a
// linked child never outlives its supervisor.
TEST(Actor, SpawnLinkedToAnEndedSupervisorKillsTheChild) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto journal = std::make_shared<Journal>();
    auto watcher = co_await actor::spawn(std::nullopt, Watcher{}, journal);
    watcher->actor.kill();
    co_await watcher->actor.wait();
    auto child_journal = std::make_shared<Journal>();
    auto child = co_await spawn_linked_probe("orphan", child_journal, watcher->actor);
    EXPECT_FALSE(child.has_value());
    if (!child) {
      EXPECT_EQ(child.error().to_string(),
                "actor 'orphan' failed to start: the actor was killed before its start step finished");
    }
    EXPECT_FALSE(actor::where_is("orphan"));
    EXPECT_TRUE(child_journal->entries().empty());
  }());
}

}  // namespace
}  // namespace actor_test
