// The exit handshake on the paused clock, the sidecar clean-up and the root supervisor's watch.
#include "lib/exit_handshake.hpp"
#include "shell_core_fixture.hpp"
#include "supervisor/root_supervisor.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;

class FakeExitHost : public ExitHost {
 public:
  bool notify_main_window() override {
    ++notices;
    return notice_succeeds;
  }
  void when_main_window_has_no_page(std::function<void()> gone) override {
    page_gone = std::move(gone);
    if (page_already_gone) page_gone();
  }
  void exit(int code) override { exits.push_back({code, async::Clock::global().now()}); }
  void spawn(async::Task<void> task) override { async::spawn(std::move(task)).detach(); }
  void start_backstop() override { ++backstops; }
  bool quit_completely_requested() const override { return quit_completely; }

  bool notice_succeeds = true;
  bool quit_completely = false;
  bool page_already_gone = false;  // the page went between the notice and the watch
  std::function<void()> page_gone;
  int notices = 0;
  int backstops = 0;
  std::vector<std::pair<int, async::TimePoint>> exits;
};

host::RunEvent exit_request() { return host::RunEvent(host::RunEvent::Kind::exit_requested, 0); }

TEST(ExitHandshake, HoldsTheFirstRequestAndForcesTheExitAfterTenSeconds) {
  CapturedLog captured;
  async::testing::run_paused([&]() -> async::Task<void> {
    ExitHandshake handshake;
    auto host = std::make_shared<FakeExitHost>();
    const auto start = async::Clock::global().now();

    auto first = exit_request();
    handshake.on_exit_requested(host, first, std::nullopt);
    EXPECT_TRUE(first.exit_prevented());
    co_await async::sleep(5s);
    auto second = exit_request();
    handshake.on_exit_requested(host, second, std::nullopt);
    EXPECT_TRUE(second.exit_prevented());
    EXPECT_EQ(host->notices, 2) << "every held-back request sends the notice again";

    co_await async::sleep(4900ms);
    EXPECT_TRUE(host->exits.empty());
    co_await async::sleep(200ms);
    EXPECT_EQ(host->exits.size(), 1u) << "one watchdog, started by the first request";
    if (host->exits.size() != 1) co_return;
    EXPECT_EQ(host->exits[0].first, 0);
    EXPECT_EQ(host->exits[0].second - start, 10s);
    EXPECT_EQ(host->backstops, 1);

    auto forced = exit_request();
    handshake.on_exit_requested(host, forced, std::nullopt);
    EXPECT_FALSE(forced.exit_prevented()) << "the exit the watchdog asked for goes ahead";
  }());
  EXPECT_TRUE(captured.log->contains("forcing app exit after frontend flush acknowledgement timed out"));
}

TEST(ExitHandshake, AnAcknowledgementBeforeTheLimitKeepsTheWatchdogSilent) {
  CapturedLog captured;
  async::testing::run_paused([&]() -> async::Task<void> {
    ExitHandshake handshake;
    auto host = std::make_shared<FakeExitHost>();
    auto request = exit_request();
    handshake.on_exit_requested(host, request, std::nullopt);
    co_await async::sleep(3s);
    handshake.acknowledge(*host);
    auto after_ack = exit_request();
    handshake.on_exit_requested(host, after_ack, std::nullopt);
    EXPECT_FALSE(after_ack.exit_prevented());
    co_await async::sleep(20s);
    EXPECT_EQ(host->exits.size(), 1u);
  }());
  EXPECT_FALSE(captured.log->contains("forcing app exit after frontend flush acknowledgement timed out"));
}

TEST(ExitHandshake, AnExitWaitingForThePageGoesAheadOnceThePageHasGone) {
  for (const bool already_gone : {false, true}) {
    SCOPED_TRACE(already_gone ? "gone before the watch began" : "gone while the exit waits");
    CapturedLog captured;
    async::testing::run_paused([&]() -> async::Task<void> {
      ExitHandshake handshake;
      auto host = std::make_shared<FakeExitHost>();
      host->page_already_gone = already_gone;
      const auto start = async::Clock::global().now();
      auto request = exit_request();
      handshake.on_exit_requested(host, request, std::nullopt);
      EXPECT_TRUE(request.exit_prevented());
      co_await async::sleep(2s);
      if (host->page_gone) host->page_gone();
      if (host->page_gone) host->page_gone();  // a second report of the same page changes nothing
      co_await async::sleep(20s);
      EXPECT_EQ(host->exits.size(), 1u);
      if (host->exits.empty()) co_return;
      EXPECT_EQ(host->exits[0].second - start, already_gone ? 0s : 2s);
      auto next = exit_request();
      handshake.on_exit_requested(host, next, std::nullopt);
      EXPECT_FALSE(next.exit_prevented());
    }());
    EXPECT_FALSE(captured.log->contains("forcing app exit after frontend flush acknowledgement timed out"));
    EXPECT_TRUE(captured.log->contains("app_exit_without_flush"));
  }
}

TEST(ExitHandshake, ExitsAtOnceWhenTheNoticeCannotBeSentOrTheTrayQuitsCompletely) {
  async::testing::run_paused([&]() -> async::Task<void> {
    ExitHandshake unreachable;
    auto host = std::make_shared<FakeExitHost>();
    host->notice_succeeds = false;
    auto request = exit_request();
    unreachable.on_exit_requested(host, request, std::nullopt);
    EXPECT_EQ(host->exits.size(), 1u);
    EXPECT_TRUE(unreachable.acknowledged.load());
    co_await async::sleep(15s);
    EXPECT_EQ(host->exits.size(), 1u) << "no watchdog";

    ExitHandshake tray;
    auto tray_host = std::make_shared<FakeExitHost>();
    tray_host->quit_completely = true;
    auto quit = exit_request();
    tray.on_exit_requested(tray_host, quit, std::nullopt);
    EXPECT_FALSE(quit.exit_prevented());
    EXPECT_EQ(tray_host->notices, 0);
    EXPECT_EQ(tray_host->backstops, 0);
  }());
}

TEST(ExitHandshake, AnyExitRequestMarksTheRootSupervisorAsStopping) {
  async::testing::run_paused([&]() -> async::Task<void> {
    auto spawned = co_await spawn_root_supervisor();
    EXPECT_TRUE(spawned.has_value());
    if (!spawned) co_return;
    ExitHandshake handshake;
    auto host = std::make_shared<FakeExitHost>();
    RootSupervisorControl control{spawned->actor, spawned->stop_requested};
    auto request = exit_request();
    handshake.on_exit_requested(host, request, control);
    EXPECT_TRUE(request.exit_prevented());
    EXPECT_TRUE(spawned->stop_requested->load());

    handshake.on_exit(control);
    auto ended = co_await spawned->join_handle.join();
    EXPECT_TRUE(ended.has_value());
  }());
}

TEST(SidecarProcesses, OnlyTheChildrenThisProcessStartedAreTerminated) {
  platform::ProcessRegistry registry;
  ASSERT_TRUE(registry.start({.argv = {"sleep", "30"}}));
  const pid_t foreign = ::fork();
  if (foreign == 0) {
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  EXPECT_EQ(kill_sidecar_processes(registry), 1u);
  EXPECT_TRUE(registry.running().empty());
  EXPECT_EQ(::kill(foreign, 0), 0) << "a process not started through the registry keeps running";
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, nullptr, 0);
}

TEST(RootSupervisorRestarts, StopAfterThreeInsideTheWindow) {
  const struct {
    std::vector<std::int64_t> history;
    std::int64_t now;
    std::optional<std::vector<std::int64_t>> expected;
  } cases[] = {
      {{}, 1000, std::vector<std::int64_t>{1000}},
      {{900, 950}, 1000, std::vector<std::int64_t>{900, 950, 1000}},
      {{900, 950, 990}, 1000, std::nullopt},
      {{800, 950, 990}, 1000, std::vector<std::int64_t>{950, 990, 1000}},  // 800 is outside the 120 s window
      {{5000}, 1000, std::vector<std::int64_t>{1000}},                     // a clock set back drops the future entry
  };
  for (const auto& c : cases) EXPECT_EQ(record_restart(c.history, c.now), c.expected);
  EXPECT_EQ(parse_restart_history(format_restart_history({1, 22, 333})), (std::vector<std::int64_t>{1, 22, 333}));
  EXPECT_EQ(parse_restart_history("7,x,,9"), (std::vector<std::int64_t>{7, 9}));
}

class FakeRestartHost : public RestartHost {
 public:
  void restart() override { ++restarts; }
  void give_up() override { ++give_ups; }
  int restarts = 0;
  int give_ups = 0;
};

TEST(RootSupervisorWatch, RestartsOnAnUnexpectedEndOnlyAndStopsAtTheLimit) {
  ::unsetenv(kRootRestartsVariable);
  CapturedLog captured;
  std::vector<std::string> outcomes;
  async::testing::run_paused([&]() -> async::Task<void> {
    for (bool stopping : {true, false, false, false, false}) {
      auto spawned = co_await spawn_root_supervisor();
      EXPECT_TRUE(spawned.has_value());
      if (!spawned) co_return;
      auto host = std::make_shared<FakeRestartHost>();
      spawned->stop_requested->store(stopping);
      auto watch = async::spawn(watch_root_supervisor(spawned->join_handle, spawned->stop_requested, host));
      spawned->actor.kill();
      (void)co_await watch.join();
      outcomes.push_back(host->restarts ? "restart" : host->give_ups ? "give up" : "nothing");
    }
  }());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"nothing", "restart", "restart", "restart", "give up"}));
  EXPECT_TRUE(captured.log->contains("root_supervisor_meltdown"));
  ::unsetenv(kRootRestartsVariable);
}

}  // namespace
}  // namespace brevanto
