// The same handles used from several threads at once: calls racing stops and kills.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <actor/spawn.hpp>
#include <async/runtime.hpp>
#include <async/task.hpp>

#include "probe.hpp"

namespace actor_test {
namespace {

constexpr int kActors = 8;
constexpr int kCallers = 8;
constexpr int kCallsEach = 200;

struct Tally {
  std::atomic<int> replies{0};
  std::atomic<int> refused{0};  // send_failed or no_reply: the actor was going away
  std::atomic<int> other{0};
};

async::Task<void> caller(std::vector<actor::ActorRef<ProbeMsg>> actors, int seed, Tally& tally) {
  auto echo = [](actor::ReplyPort<int> port) { return ProbeMsg{Echo{1, std::move(port)}}; };
  for (int i = 0; i < kCallsEach; ++i) {
    auto reply = co_await actors[(seed + i) % actors.size()].call<int>(echo);
    if (reply) {
      ++tally.replies;
    } else if (reply.error().kind == actor::MessagingError::Kind::send_failed ||
               reply.error().kind == actor::MessagingError::Kind::no_reply) {
      ++tally.refused;
    } else {
      ++tally.other;
    }
  }
}

async::Task<void> race(Tally& tally) {
  std::vector<actor::ActorRef<ProbeMsg>> actors;
  for (int i = 0; i < kActors; ++i) actors.push_back((co_await spawn_probe(std::nullopt))->actor);
  std::vector<async::JoinHandle<void>> callers;
  for (int i = 0; i < kCallers; ++i) callers.push_back(async::spawn(caller(actors, i, tally)));
  for (int i = 0; i < kActors; ++i) {
    if (i % 2 == 0) {
      actors[i].kill();
    } else {
      actors[i].stop("race");
    }
  }
  for (auto& c : callers) EXPECT_TRUE((co_await c.join()).has_value());
  for (auto& a : actors) co_await a.wait();
}

TEST(Actor, CallsRacingStopsAndKillsOnSeveralThreadsAllResolve) {
  async::Runtime runtime({.threads = 4, .blocking_threads = 1});
  Tally tally;
  runtime.block_on(race(tally));
  EXPECT_EQ(tally.replies + tally.refused, kCallers * kCallsEach);
  EXPECT_EQ(tally.other, 0);
}

}  // namespace
}  // namespace actor_test
