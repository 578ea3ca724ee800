// Start-up of the real executable, each launch with temporary XDG directories; the process is killed
// after the measure.
//   - BM_StartupFirstLaunch / BM_StartupLaterLaunch: headless, to window "main" shown (the headless
//     transport's "Brevanto UI:" line).
//   - BM_FreshDatabaseReady: headless, fresh profile, from the start to the answer of
//     "plugin:db|wait_until_ready" over the bridge: app.db created and migrated.
//   - BM_LaterDatabaseReady: the same on a profile whose app.db exists (nothing to migrate).
//   - BM_DesktopWindowToFirstPaint: the GTK window on the display (run under xvfb-run; skipped without
//     DISPLAY), fresh profile: from the main window being mapped to the first time it shows the page
//     (a frame with more than two colours, read back from the X server every 2 ms).
#include <host/testing/bridge_client.hpp>
#include <test-support/temp_dir.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A started executable with `home` as HOME and XDG base; killed (and reaped) when destroyed.
class Launch {
 public:
  Launch(const std::filesystem::path& home, bool headless) : start_(SteadyClock::now()) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("BREVANTO_BRIDGE_PORT");
      if (headless) {
        ::setenv("BREVANTO_HEADLESS", "1", 1);
        ::unsetenv("DISPLAY");
      } else {
        ::unsetenv("BREVANTO_HEADLESS");
      }
      ::execl(BREVANTO_EXECUTABLE, BREVANTO_EXECUTABLE, nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }

  ~Launch() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  SteadyClock::time_point start() const { return start_; }

  // The first standard-output line that holds `prefix`, from the prefix on; nullopt after 30 s.
  std::optional<std::string> line_with(const std::string& prefix) {
    for (;;) {
      if (auto at = seen_.find(prefix); at != std::string::npos) {
        if (auto end = seen_.find('\n', at); end != std::string::npos) return seen_.substr(at, end - at);
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return std::nullopt;
      char buffer[512];
      auto n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  SteadyClock::time_point start_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

void report(benchmark::State& state, double seconds, const char* failure) {
  if (seconds < 0) state.SkipWithError(failure);
  else state.SetIterationTime(seconds);
}

double until_main_window(const std::filesystem::path& home) {
  Launch launch(home, true);
  return launch.line_with("Brevanto UI: ") ? seconds_since(launch.start()) : -1;
}

// A fresh profile: the data directory and app.db are created on the way.
void BM_StartupFirstLaunch(benchmark::State& state) {
  for (auto _ : state) {
    test_support::TempDir home;
    report(state, until_main_window(home.path()), "window \"main\" was never shown");
  }
}
BENCHMARK(BM_StartupFirstLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A profile that has run before.
void BM_StartupLaterLaunch(benchmark::State& state) {
  test_support::TempDir home;
  (void)until_main_window(home.path());
  for (auto _ : state) report(state, until_main_window(home.path()), "window \"main\" was never shown");
}
BENCHMARK(BM_StartupLaterLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

double until_database_ready(const std::filesystem::path& home) {
  Launch launch(home, true);
  auto line = launch.line_with("Brevanto UI: ");
  std::smatch match;
  static const std::regex url(R"(127\.0\.0\.1:(\d+)/app\?token=([0-9a-f]+))");
  if (!line || !std::regex_search(*line, match, url)) return -1;
  host::testing::BridgeClient client(static_cast<std::uint16_t>(std::stoi(match[1])), match[2], "main");
  auto answer = client.call("plugin:db|wait_until_ready");
  return answer.value("type", "") == "resolve" ? seconds_since(launch.start()) : -1;
}

void BM_FreshDatabaseReady(benchmark::State& state) {
  for (auto _ : state) {
    test_support::TempDir home;
    report(state, until_database_ready(home.path()), "the database never became ready");
  }
}
BENCHMARK(BM_FreshDatabaseReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same on a profile that has run before (app.db there and migrated): the difference to
// BM_FreshDatabaseReady is what creating and migrating app.db adds.
void BM_LaterDatabaseReady(benchmark::State& state) {
  test_support::TempDir home;
  (void)until_database_ready(home.path());
  for (auto _ : state) report(state, until_database_ready(home.path()), "the database never became ready");
}
BENCHMARK(BM_LaterDatabaseReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Whether the window shows more than two colours: a page with text, not an empty view.
bool shows_content(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < attributes.height && colours.size() < 3; y += 2)
    for (int x = 0; x < attributes.width && colours.size() < 3; x += 2) colours.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return colours.size() >= 3;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Seconds from the first large top-level window being mapped to its first frame with content, and from
// the start to that frame; nullopt when either never came within 30 s.
std::optional<std::pair<double, double>> window_to_first_paint(Display* display, const std::filesystem::path& home) {
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);
  Launch launch(home, false);
  const auto deadline = launch.start() + std::chrono::seconds(30);
  std::optional<Window> shown;
  SteadyClock::time_point mapped_at;
  while (SteadyClock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || shown) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.width >= 300 &&
          attributes.height >= 300 && !attributes.override_redirect) {
        shown = event.xmap.window;
        mapped_at = SteadyClock::now();
      }
    }
    if (shown && shows_content(display, *shown)) {
      const double after_map = seconds_since(mapped_at);
      return std::pair{after_map, seconds_since(launch.start())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

void BM_DesktopWindowToFirstPaint(benchmark::State& state) {
  Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (!display) {
    state.SkipWithError("needs a display: run under xvfb-run");
    return;
  }
  auto previous = XSetErrorHandler(&ignore_x_errors);
  double from_start = 0;
  for (auto _ : state) {
    test_support::TempDir home;
    auto measured = window_to_first_paint(display, home.path());
    report(state, measured ? measured->first : -1, "the window never showed the page");
    if (measured) from_start += measured->second;
  }
  state.counters["start_to_paint_ms"] = benchmark::Counter(from_start * 1000, benchmark::Counter::kAvgIterations);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}
BENCHMARK(BM_DesktopWindowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
