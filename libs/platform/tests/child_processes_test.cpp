#include "platform/child_processes.hpp"

#include "eventually.hpp"

#include <base/log.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::eventually;

class ChildProcesses : public ::testing::Test {
 protected:
  void TearDown() override { children.terminate_all(10s); }

  pid_t start(ProcessSpec spec) {
    auto pid = children.start(spec);
    EXPECT_TRUE(pid) << pid.error().to_string();
    return pid.value_or(-1);
  }

  std::vector<pid_t> running_pids() {
    std::vector<pid_t> out;
    for (const auto& child : children.running()) out.push_back(child.pid);
    return out;
  }

  ProcessRegistry children;
  test_support::TempDir dir;
};

TEST_F(ChildProcesses, ListsAChildUntilItIsTerminated) {
  const pid_t pid = start({{"sleep", "1000"}});
  const auto running = children.running();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].pid, pid);
  EXPECT_EQ(running[0].name, "sleep");

  auto status = children.terminate(pid, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(status->code, std::nullopt);
  EXPECT_TRUE(children.running().empty());

  // Collected: the pid is no longer ours to signal or wait for.
  EXPECT_FALSE(children.terminate(pid, 0ms));
  EXPECT_FALSE(children.wait(pid));
}

TEST_F(ChildProcesses, WaitGivesTheExitCode) {
  const pid_t pid = start({{"/bin/sh", "-c", "exit 3"}});
  auto status = children.wait(pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->success());
}

TEST_F(ChildProcesses, StartsWithAddedEnvironmentInTheWorkingDirectory) {
  test_support::ScopedEnv env;
  env.set("BV_CHILD_REPLACED", "inherited").set("BV_CHILD_KEPT", "inherited");
  const pid_t pid = start({.argv = {"sh", "-c", "printf '%s|%s|%s' \"$BV_CHILD_REPLACED\" \"$BV_CHILD_KEPT\" "
                                                 "\"$(env | grep -c '^BV_CHILD_REPLACED=')\" > out.txt"},
                           .env = {{"BV_CHILD_REPLACED", "first"}, {"BV_CHILD_REPLACED", "added"}},
                           .working_dir = dir.path()});
  auto status = children.wait(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(dir.read_file("out.txt"), "added|inherited|1");
}

std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    ::poll(&watch, 1, 10000);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EAGAIN && errno != EINTR) return out;
  }
}

TEST_F(ChildProcesses, SpawnPipesOutputsAndCanCleanTheEnvironment) {
  test_support::ScopedEnv env;
  env.set("BV_CHILD_SECRET", "inherited");
  auto spawned = children.spawn({.argv = {"/bin/sh", "-c", "read line; echo \"[$line|$BV_CHILD_SECRET|$ONLY]\"; echo oops >&2"},
                                 .env = {{"ONLY", "given"}},
                                 .inherit_env = false,
                                 .null_stdin = true,
                                 .stdout_to = Output::pipe,
                                 .stderr_to = Output::pipe});
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  auto ended = children.end_watch(spawned->pid);
  ASSERT_TRUE(ended);
  // `read` met the end of /dev/null at once; nothing of this process's environment came along.
  EXPECT_EQ(read_all(spawned->stdout_pipe.get()), "[||given]\n");
  EXPECT_EQ(read_all(spawned->stderr_pipe.get()), "oops\n");
  pollfd watch{ended->get(), POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 10000), 1);
  auto status = children.wait(spawned->pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST_F(ChildProcesses, ReportsWhatCannotBeStarted) {
  struct Case {
    ProcessSpec spec;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no program to start"},
      {{{"/nonexistent/program"}}, "failed to start /nonexistent/program: No such file or directory"},
      {{{"bv-no-such-program-anywhere"}}, "failed to start bv-no-such-program-anywhere: No such file or directory"},
      {{.argv = {"true"}, .working_dir = dir.path() / "missing"}, "failed to start true: No such file or directory"},
      {{.argv = {"true"}, .env = {{"A=B", "x"}}}, "failed to start true: invalid environment variable name \"A=B\""},
  };
  // Both ways of starting: posix_spawn, and vfork and exec for a spec with limits.
  for (const bool limited : {false, true}) {
    for (const auto& c : cases) {
      ProcessSpec spec = c.spec;
      spec.end_with_parent = limited;
      auto pid = children.start(spec);
      ASSERT_FALSE(pid) << limited;
      EXPECT_EQ(pid.error().to_string(), c.message) << limited;
    }
    EXPECT_EQ(children.start({.argv = {"/nonexistent/program"}, .end_with_parent = limited}).error().code,
              std::errc::no_such_file_or_directory);
  }
  EXPECT_TRUE(children.running().empty());
}

TEST_F(ChildProcesses, ALimitedChildGetsTheWholeSpecAndItsLimit) {
  test_support::ScopedEnv env;
  env.set("BV_CHILD_SECRET", "inherited");
  auto spawned = children.spawn(
      {.argv = {"sh", "-c",
                "read line; echo \"[$line|$BV_CHILD_SECRET|$ONLY|$(pwd)]\"; grep 'Max address space' /proc/self/limits; "
                "echo oops >&2"},
       .env = {{"ONLY", "given"}},
       .working_dir = dir.path(),
       .inherit_env = false,
       .null_stdin = true,
       .stdout_to = Output::pipe,
       .stderr_to = Output::pipe,
       .address_space_limit = std::uint64_t{256} << 20});
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  const std::string out = read_all(spawned->stdout_pipe.get());
  EXPECT_THAT(out, HasSubstr("[||given|" + dir.path().string() + "]\n"));
  EXPECT_THAT(out, ::testing::ContainsRegex("Max address space +268435456 +268435456 +bytes"));
  EXPECT_EQ(read_all(spawned->stderr_pipe.get()), "oops\n");
  auto status = children.wait(spawned->pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST_F(ChildProcesses, AChildThatEndsWithItsParentGoesWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  std::thread starter([&] { pid = start({.argv = {"sleep", "1000"}, .end_with_parent = true}); });
  starter.join();
  ASSERT_TRUE(eventually([&] { return children.running().empty(); }));
  auto status = children.wait(pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(ChildProcesses, KillsAChildThatOutlivesTheGracePeriod) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  const pid_t pid = start({.argv = {"sh", "-c", "trap '' TERM; : > ready; exec sleep 1000"}, .working_dir = dir.path()});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "ready"); }));

  auto status = children.terminate(pid, 20ms);
  base::log::set_subscriber(previous);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(capture->contains("child_process_killed"));
}

TEST_F(ChildProcesses, KillSignalsWithoutCollecting) {
  const pid_t pid = start({.argv = {"sh", "-c", "trap '' TERM; exec sleep 1000"}});
  ASSERT_TRUE(children.kill(pid));
  auto ended = children.end_watch(pid);
  ASSERT_TRUE(ended);
  pollfd watch{ended->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&watch, 1, 10'000), 1);
  // Killing an ended child that is not collected yet sends nothing and still succeeds.
  EXPECT_TRUE(children.kill(pid));
  EXPECT_EQ(children.wait(pid)->signal, SIGKILL);
  EXPECT_FALSE(children.kill(pid));
}

TEST_F(ChildProcesses, NeverTouchesProcessesItDidNotStart) {
  ProcessRegistry other;
  const pid_t pid = start({{"sleep", "1000"}});

  EXPECT_THAT(other.terminate(pid, 0ms).error().to_string(), HasSubstr("not a child tracked here"));
  EXPECT_FALSE(other.wait(pid));
  EXPECT_FALSE(children.terminate(::getpid(), 0ms));
  EXPECT_FALSE(children.terminate(::getppid(), 0ms));
  EXPECT_EQ(running_pids(), std::vector<pid_t>{pid});
}

TEST_F(ChildProcesses, AnEndedChildKeepsItsPidUntilCollected) {
  const pid_t pid = start({{"sh", "-c", "exit 7"}});
  ASSERT_TRUE(eventually([&] { return children.running().empty(); }));
  // Unreaped, so the pid cannot have gone to another process.
  EXPECT_EQ(::kill(pid, 0), 0);

  auto status = children.terminate(pid, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);  // ended on its own: not signalled
}

TEST_F(ChildProcesses, TerminateAllCountsOnlyThoseStillRunning) {
  const pid_t ended = start({{"true"}});
  for (int i = 0; i < 3; ++i) start({{"sleep", "1000"}});
  ASSERT_TRUE(eventually([&] { return children.running().size() == 3; }));

  EXPECT_EQ(children.terminate_all(10s), 3u);
  EXPECT_TRUE(children.running().empty());
  EXPECT_FALSE(children.wait(ended));  // collected as well
  EXPECT_EQ(children.terminate_all(10s), 0u);
}

TEST_F(ChildProcesses, WaitAndTerminateOfOneChildBothSeeItsEnd) {
  const pid_t pid = start({{"sleep", "1000"}});
  std::expected<ExitStatus, ProcessError> waited;
  std::thread waiter([&] { waited = children.wait(pid); });
  auto terminated = children.terminate(pid, 10s);
  waiter.join();

  ASSERT_TRUE(terminated);
  EXPECT_EQ(terminated->signal, SIGTERM);
  // The waiter either collected the same end or had not begun waiting before terminate collected it.
  if (waited) EXPECT_EQ(waited->signal, SIGTERM);
  else EXPECT_THAT(waited.error().to_string(), HasSubstr("not a child tracked here"));
}

TEST_F(ChildProcesses, ThreadsStartListAndTerminateTogether) {
  std::atomic<bool> done{false};
  std::thread lister([&] {
    while (!done) children.running();
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto pid = children.start({{"sleep", "1000"}});
        ASSERT_TRUE(pid);
        auto status = children.terminate(*pid, 10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal, SIGTERM);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  done = true;
  lister.join();
  EXPECT_TRUE(children.running().empty());
}

}  // namespace
}  // namespace platform
