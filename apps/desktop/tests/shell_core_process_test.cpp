// The executable itself, headless, in temporary XDG directories: exit codes and standard-error lines
// of start-up, the hand-over of a second launch, and the exit handshake's limit for real.
#include "lib/exit_handshake.hpp"
#include "lib/run_app.hpp"
#include "shell_core_fixture.hpp"
#include "startup/failure_report.hpp"

#include <base/panic.hpp>
#include <host/stock.hpp>
#include <platform/file_lock.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

// A started executable with its standard output and error on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::setenv("BREVANTO_HEADLESS", "1", 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("BREVANTO_BRIDGE_PORT");
      std::vector<char*> argv{const_cast<char*>(BREVANTO_EXECUTABLE)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(BREVANTO_EXECUTABLE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until a line starting with `prefix`; false after `limit`.
  bool wait_for_line(std::string_view prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t end; (end = stdout_.find('\n')) != std::string::npos;) {
        auto line = stdout_.substr(0, end);
        stdout_.erase(0, end + 1);
        if (line.starts_with(prefix)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(out_, stdout_, left)) return false;
    }
  }

  // Waits for the exit (killing the process after `limit`) and returns the exit code, or -signal.
  int wait(std::chrono::milliseconds limit) {
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (::waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);  // polling for the child's end, not timing behaviour
    }
    while (read_some(err_, stderr_, 0ms)) {}
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    return *status_;
  }

  void signal(int number) { ::kill(pid_, number); }
  const std::string& stderr_text() const { return stderr_; }

 private:
  static bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[4096];
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_;
  int out_;
  int err_;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> status_;
};

TEST(Process, ACrashReportProcessLeavesAtOnceTouchingNothing) {
  TempHome home;
  Child child({"--other", "--crash-reporter-server=/tmp/x,1"});
  EXPECT_EQ(child.wait(10s), 0);
  EXPECT_EQ(child.stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(home.data()));
}

TEST(Process, LeavesWhenAnotherProcessHoldsTheLaunchLockOrTheOtherChannelRuns) {
  TempHome home;
  std::filesystem::create_directories(home.base());
  {
    auto launch = platform::try_lock_file(home.base() / "launch.lock");
    ASSERT_TRUE(launch);
    Child child({});
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_EQ(child.stderr_text(), "another Brevanto process holds the launch lock; exiting\n");
  }
  auto nightly = platform::try_lock_file(home.base() / "ai.theosme.brevanto.nightly.running.lock");
  ASSERT_TRUE(nightly);
  Child child({});
  EXPECT_EQ(child.wait(10s), 0);
  EXPECT_EQ(child.stderr_text(), "Brevanto Nightly is running on the shared database; exiting Brevanto\n");
  EXPECT_FALSE(std::filesystem::exists(home.base() / "app.db")) << "no database before the locks";
}

TEST(Process, ADatabaseThatCannotBeOpenedEndsStartUpWithCodeOne) {
  TempHome home;
  std::filesystem::create_directories(home.base() / "app.db");
  Child child({});
  EXPECT_EQ(child.wait(20s), 1);
  const auto first_line = child.stderr_text().substr(0, child.stderr_text().find('\n'));
  EXPECT_TRUE(first_line.starts_with("Brevanto failed to start: failed to open application database: ")) << first_line;
  EXPECT_EQ(first_line.find(home.dir.path().string()), std::string::npos) << "the home folder is redacted";
}

TEST(Process, AContextThatPanicsEndsStartUpWithCode101) {
  TempHome home;
  char program[] = "brevanto";
  char* argv[] = {program, nullptr};
  EXPECT_EXIT(run_app(1, argv, []() -> host::Context { base::panic("no assets"); }),
              ::testing::ExitedWithCode(101), "^the generated application context panicked during its creation\n");
}

TEST(Process, AFailingPluginSetUpIsReportedWithCodeOne) {
  TempHome home;
  EXPECT_EXIT(
      {
        host::Builder builder;
        builder.plugin({.name = "broken", .setup = [](host::AppHandle) -> std::expected<void, host::Error> {
                          return std::unexpected(host::Error("the plugin could not start"));
                        }});
        async::Runtime runtime{async::Runtime::Options{.threads = 1}};
        builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, runtime.executor()));
        auto built = builder.build(testing::test_context());
        if (!built) report_startup_failure(built.error().to_string());
      },
      ::testing::ExitedWithCode(1), "^Brevanto failed to start: the plugin could not start\n");
}

TEST(Process, StartsHeadlessAndASecondLaunchHandsItsLinkToTheFirst) {
  TempHome home;
  std::atomic<bool> handed{false};
  host::Builder builder;
  builder.plugin(host::stock::single_instance_plugin(
                     {.socket_dir = home.base(),
                      .on_second_instance =
                          [&](host::AppHandle app, std::vector<std::string> args, std::string cwd) {
                            on_second_instance(app, std::move(args), std::move(cwd));
                            handed = true;
                          }}))
      .plugin(host::stock::deep_link_plugin({.schemes = {"corvane"}}));
  testing::TestApp first(std::move(builder));
  std::thread loop([&] { first.app->run(); });

  Child second({"corvane://focus"});
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  for (int i = 0; i < 500 && !handed; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(handed);
  EXPECT_EQ(first.handle().state<host::stock::DeepLink>().current(), std::optional<std::string>("corvane://focus"));
  auto main = first.handle().window("main")->info();
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);

  first.handle().exit(0);
  loop.join();
}

// The front end never answers: the watchdog ends the process (real time, about 10 s).
TEST(Process, AnUnansweredExitRequestEndsTheProcessWithinTheLimit) {
  TempHome home;
  Child child({});
  ASSERT_TRUE(child.wait_for_line("Brevanto UI: ", 20s)) << child.stderr_text();
  const auto asked = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(15s), 0);
  EXPECT_LE(std::chrono::steady_clock::now() - asked, kExitBackstop + 1s);
  EXPECT_NE(child.stderr_text().find("forcing app exit after frontend flush acknowledgement timed out"), std::string::npos)
      << child.stderr_text();
}

}  // namespace
}  // namespace brevanto
