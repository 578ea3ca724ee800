// An XTest key press to the dictation handler's "pressed" (X server, the service's event thread, the
// application's executor, the handler), then the release. Run it under xvfb-run -a.
#include <shortcut-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

struct Sent {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void wait_for(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
};

void BM_KeyPressToShortcutEvent(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  auto service_plugin = host::stock::global_shortcut_plugin();
  if (!display || !service_plugin) {
    state.SkipWithError("needs an X11 display (xvfb-run -a)");
    return;
  }
  plugin_testing::TempHome home;
  plugin_testing::PluginTestApp app({std::move(*service_plugin)});
  Sent sent;
  auto shortcut = shortcut_plugin::parse_dictation_shortcut("Control+Alt+Space");
  auto registered = app.handle().state<host::stock::GlobalShortcuts>().register_shortcut(
      *shortcut, shortcut_plugin::make_dictation_handler([&](const host::AppHandle&, shortcut_plugin::ShortcutEvent) {
        std::lock_guard lock(sent.mutex);
        ++sent.count;
        sent.changed.notify_all();
      }));
  if (!registered) {
    state.SkipWithError(registered.error().to_string().c_str());
    return;
  }
  const auto key = [&](KeySym sym, bool down) { XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime); };
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  XSync(display, False);
  int events = 0;
  for (auto _ : state) {
    key(XK_space, true);
    XSync(display, False);
    sent.wait_for(++events);  // pressed
    state.PauseTiming();
    key(XK_space, false);
    XSync(display, False);
    sent.wait_for(++events);  // released
    state.ResumeTiming();
  }
  key(XK_Alt_L, false);
  key(XK_Control_L, false);
  XSync(display, False);
  XCloseDisplay(display);
}
BENCHMARK(BM_KeyPressToShortcutEvent)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
