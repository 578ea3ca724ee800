// Time from starting the executable (headless, temporary XDG directories) to window "main" shown,
// which the headless transport announces with its "Brevanto UI:" line. The process is then killed.
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Starts the executable with `home` as HOME and XDG base, waits for the line, kills it; the seconds
// until the line, or a negative value when it never came.
double launch_until_main_window(const std::filesystem::path& home) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("BREVANTO_HEADLESS", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("BREVANTO_BRIDGE_PORT");
    ::execl(BREVANTO_EXECUTABLE, BREVANTO_EXECUTABLE, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  double seconds = -1;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char buffer[512];
    auto n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("Brevanto UI: ") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  return seconds;
}

void report(benchmark::State& state, double seconds) {
  if (seconds < 0) state.SkipWithError("window \"main\" was never shown");
  else state.SetIterationTime(seconds);
}

// A fresh profile: the data directory and app.db are created on the way.
void BM_StartupFirstLaunch(benchmark::State& state) {
  for (auto _ : state) {
    test_support::TempDir home;
    report(state, launch_until_main_window(home.path()));
  }
}
BENCHMARK(BM_StartupFirstLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A profile that has run before.
void BM_StartupLaterLaunch(benchmark::State& state) {
  test_support::TempDir home;
  (void)launch_until_main_window(home.path());
  for (auto _ : state) report(state, launch_until_main_window(home.path()));
}
BENCHMARK(BM_StartupLaterLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
