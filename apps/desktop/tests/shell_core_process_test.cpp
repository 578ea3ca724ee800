// The executable itself, headless, in temporary XDG directories: exit codes and standard-error lines
// of start-up, the hand-over of a second launch (also while the main window is gone), and the exit
// handshake's limit for real.
#include "lib/exit_handshake.hpp"
#include "lib/run_app.hpp"
#include "shell_core_fixture.hpp"
#include "startup/failure_report.hpp"

#include <base/panic.hpp>
#include <host/stock.hpp>
#include <platform/file_lock.hpp>
#include <windows-plugin/plugin.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <host/testing/bridge_client.hpp>
#include <test-support/scoped_env.hpp>

#include <algorithm>
#include <fstream>
#include <vector>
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
        if (line.starts_with(prefix)) {
          line_ = std::move(line);
          return true;
        }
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
  pid_t pid() const { return pid_; }
  // The line wait_for_line found last.
  const std::string& line() const { return line_; }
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
  std::string line_;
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

TEST(Process, SaysOnceThatItGaveTheLibraryAndItsFolderBackTheirWritePermissions) {
  TempHome home;
  {
    Child first({});
    ASSERT_TRUE(first.wait_for_line("Brevanto UI: ", 20s)) << first.stderr_text();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait(15s), 0) << first.stderr_text();
  }
  // As a user's chmod leaves them.
  std::filesystem::permissions(home.base() / "app.db", std::filesystem::perms(0444));
  std::filesystem::permissions(home.base(), std::filesystem::perms(0555));
  const auto told = [&](const std::string& stderr_text, const std::filesystem::path& path, const char* from, const char* to) {
    const auto line = "Brevanto made " + path.string() + " writable again (its permissions were " + from + ", now " + to +
                      "): it keeps your library there.\n";
    const auto at = stderr_text.find(line);
    return at == std::string::npos ? 0 : 1 + (stderr_text.find(line, at + 1) != std::string::npos);
  };
  for (int start = 0; start < 2; ++start) {
    Child child({});
    ASSERT_TRUE(child.wait_for_line("Brevanto UI: ", 20s)) << child.stderr_text();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(15s), 0) << child.stderr_text();
    // Said at the first start after the change, once; the second start finds the modes as they should be.
    EXPECT_EQ(told(child.stderr_text(), home.base(), "0555", "0700"), start == 0 ? 1 : 0) << child.stderr_text();
    EXPECT_EQ(told(child.stderr_text(), home.base() / "app.db", "0444", "0600"), start == 0 ? 1 : 0) << child.stderr_text();
    EXPECT_EQ(std::filesystem::status(home.base() / "app.db").permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(home.base()).permissions(), std::filesystem::perms(0700));
  }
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
        builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr));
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
  EXPECT_NE(second.stderr_text().find("Brevanto is already running: its window is brought forward.\n"), std::string::npos)
      << second.stderr_text();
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

TEST(Process, ASecondLaunchWhileTheMainWindowIsGoneBuildsNoWindow) {
  TempHome home;
  std::atomic<int> handed{0};
  std::atomic<int> shows_recorded{0};
  host::Builder builder;
  builder.manage(windows_plugin::ShowAnalytics{.enqueue = [&](const host::AppHandle&, const std::string&) { ++shows_recorded; }});
  builder.plugin(host::stock::single_instance_plugin(
      {.socket_dir = home.base(), .on_second_instance = [&](host::AppHandle app, std::vector<std::string> args, std::string cwd) {
         on_second_instance(app, std::move(args), std::move(cwd));
         ++handed;
       }}));
  testing::TestApp first(std::move(builder));
  // Another window keeps the application running once "main" is gone, as the floating bar does.
  ASSERT_TRUE(first.handle().create_window({.label = "bar"}));
  ASSERT_TRUE(first.handle().window("main")->destroy());
  std::thread loop([&] { first.app->run(); });

  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"brevanto://focus"}}) {
    const int before = handed;
    Child second(args);
    EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
    for (int i = 0; i < 500 && handed == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(handed, before + 1);
  }
  EXPECT_EQ(first.handle().window_labels(), std::vector<std::string>{"bar"});
  EXPECT_EQ(shows_recorded, 0);

  first.handle().exit(0);
  loop.join();
}

// The front end never answers: the watchdog ends the process (real time, about 10 s).
// A page of window "main" on the bridge the "Brevanto UI:" line names.
host::testing::BridgeClient main_page(const std::string& announced) {
  const auto port_at = announced.find("127.0.0.1:") + 10;
  const auto port = announced.substr(port_at, announced.find('/', port_at) - port_at);
  const auto token = announced.substr(announced.find("token=") + 6);
  return host::testing::BridgeClient(static_cast<std::uint16_t>(std::stoi(port)), token, "main");
}

TEST(Process, AnUnansweredExitRequestEndsTheProcessWithinTheLimit) {
  TempHome home;
  Child child({});
  ASSERT_TRUE(child.wait_for_line("Brevanto UI: ", 20s)) << child.stderr_text();
  // A page that never answers the exit request (without a page the exit would not wait at all).
  auto silent_page = main_page(child.line());
  EXPECT_EQ(silent_page.call("is_app_store_build")["type"], "resolve") << "answered: the page is registered";
  const auto asked = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(15s), 0);
  EXPECT_LE(std::chrono::steady_clock::now() - asked, kExitBackstop + 1s);
  EXPECT_NE(child.stderr_text().find("forcing app exit after frontend flush acknowledgement timed out"), std::string::npos)
      << child.stderr_text();
}

std::vector<std::string> nul_separated(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  for (std::size_t start = 0; start < raw.size();) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// How many of the process's descriptors are open on `path`.
int descriptors_on(pid_t pid, const std::filesystem::path& path) {
  int count = 0;
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
    if (std::filesystem::read_symlink(fd.path(), ignored) == path) ++count;
  return count;
}

// The targets of the process's open descriptors, sockets and pipes by kind only.
// The descriptors (beyond standard input, output and error) that an exec would carry into the next
// process image: those without close-on-exec.
std::vector<std::string> descriptors_kept_across_exec(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ignored;
  const auto proc = "/proc/" + std::to_string(pid);
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ignored)) {
    const auto number = fd.path().filename().string();
    if (number == "0" || number == "1" || number == "2") continue;
    std::ifstream info(proc + "/fdinfo/" + number);
    std::string key;
    std::string flags;
    while (info >> key && key != "flags:") {}
    if (!(info >> flags)) continue;  // closed meanwhile
    if ((std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0) {
      out.push_back(number + " -> " + std::filesystem::read_symlink(fd.path(), ignored).string());
    }
  }
  return out;
}

// The restarted program is the same process image anew: same arguments and environment, the locks
// let go by the old image and held by the new one, nothing of the old one left behind.
TEST(Process, RestartStartsTheSameProgramAgainWithTheLocksHandedOver) {
  TempHome home;
  test_support::ScopedEnv env;
  env.set("BREVANTO_RESTART_PROBE", "kept across the restart");
  Child child({"--restart-probe-argument"});
  ASSERT_TRUE(child.wait_for_line("Brevanto UI: ", 20s)) << child.stderr_text();
  const auto first = child.line();
  const auto proc = std::filesystem::path("/proc") / std::to_string(child.pid());
  const auto arguments = nul_separated(proc / "cmdline");
  const auto environment = nul_separated(proc / "environ");
  // While running, the channel's running lock is held and the launch lock is not.
  const auto running_lock = home.base() / "ai.theosme.brevanto.stable.running.lock";
  const auto launch_lock = home.base() / "launch.lock";
  EXPECT_EQ(descriptors_on(child.pid(), running_lock), 1);
  EXPECT_EQ(descriptors_on(child.pid(), launch_lock), 0);

  const auto before = descriptors_kept_across_exec(child.pid());
  (void)main_page(first).send("plugin:process|restart");
  ASSERT_TRUE(child.wait_for_line("Brevanto UI: ", 30s)) << child.stderr_text();
  EXPECT_NE(child.line(), first) << "a new launch: a new token";
  // A descriptor carried across the exec lacks close-on-exec and is the same open file in both images
  // (sockets and pipes name their inode). Only what the test process handed down may be carried.
  std::vector<std::string> carried;
  const auto handed_down = descriptors_kept_across_exec(::getpid());
  for (const auto& entry : descriptors_kept_across_exec(child.pid())) {
    const auto target = entry.substr(entry.find(" -> ") + 4);
    const bool from_test = std::ranges::any_of(handed_down, [&](const std::string& own) { return own.ends_with(" -> " + target); });
    if (target != "/dev/null" && !from_test && std::ranges::find(before, entry) != before.end()) carried.push_back(entry);
  }
  EXPECT_EQ(carried, std::vector<std::string>{}) << "nothing of the old image stays open";
  EXPECT_EQ(nul_separated(proc / "cmdline"), arguments);
  EXPECT_EQ(nul_separated(proc / "environ"), environment);
  // One descriptor: the new image's own; none of the old image's was carried over.
  EXPECT_EQ(descriptors_on(child.pid(), running_lock), 1);
  EXPECT_EQ(descriptors_on(child.pid(), launch_lock), 0);
  EXPECT_FALSE(platform::try_lock_file(running_lock));
  EXPECT_EQ(child.stderr_text().find("another Brevanto process"), std::string::npos) << child.stderr_text();

  // The new image listens for later launches: a second launch hands over to it and leaves.
  Child second({"corvane://focus"});
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  EXPECT_FALSE(second.wait_for_line("Brevanto UI: ", 0ms));

  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(20s), 0) << child.stderr_text();
  EXPECT_TRUE(platform::try_lock_file(running_lock)) << "nothing holds the lock once the process has ended";
}

}  // namespace
}  // namespace brevanto
