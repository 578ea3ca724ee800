// insert_text of 200 characters into the GTK fixture's entry on a live X server (run under xvfb-run) with
// a private accessibility bus, and its parts: the modifier check, the focused field's identity over
// AT-SPI, the typing through XTest, and one character's key-mapping round trip on its own (the floor of
// typing one code point at a time on a rebound spare keycode). Goal of the whole: under 100 ms.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bench/dictation/dictation_insert_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <accessibility/typing.hpp>

#include "dictation-plugin/insertion.hpp"
#include "live_desktop.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace dictation;

// 200 code points: letters, accents, an emoji and a line feed, as a dictation gives them.
const std::string kText = [] {
  std::string text;
  while (text.size() < 170) text += "Grüße aus dem Diktat ";
  return text.substr(0, 170) + " and then some more words é👋\n";
}();

struct Fixture {
  LiveDesktop desktop{MEETING_WINDOW};
  std::string target;
  bool ready = false;
  Fixture() {
    if (!std::getenv("DISPLAY")) return;
    desktop.open({"--title", "Notes", "--entry", "Notes"});
    auto captured = capture_when("Notes", InsertionPlatform::system());
    if (!captured) return;
    target = *captured;
    ready = true;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool skip_without_desktop(benchmark::State& state) {
  if (fixture().ready) return false;
  state.SkipWithError("needs an X server and the fixture window (run under xvfb-run)");
  return true;
}

void InsertText200(benchmark::State& state) {
  if (skip_without_desktop(state)) return;
  const auto platform = InsertionPlatform::system();
  for (auto _ : state) {
    if (auto inserted = insert_into_target(platform, fixture().target, kText); !inserted) {
      state.SkipWithError(inserted.error().c_str());
      return;
    }
  }
}
BENCHMARK(InsertText200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void TypeText200(benchmark::State& state) {
  if (skip_without_desktop(state)) return;
  const auto text = typeable_text(kText);
  for (auto _ : state) benchmark::DoNotOptimize(accessibility::type_text(text));
}
BENCHMARK(TypeText200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void FocusedFieldIdentity(benchmark::State& state) {
  if (skip_without_desktop(state)) return;
  const auto platform = InsertionPlatform::system();
  for (auto _ : state) benchmark::DoNotOptimize(capture_focus_target(platform));
}
BENCHMARK(FocusedFieldIdentity)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ModifierHeld(benchmark::State& state) {
  if (skip_without_desktop(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(accessibility::modifier_held());
}
BENCHMARK(ModifierHeld)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One character as type_text sends it, on an open connection: the spare keycode rebound to the
// character's keysym, pressed and released, then a round trip. Every client on the display is sent a
// MappingNotify for each rebinding and reads the keymap again.
void OneCharacterRoundTrip(benchmark::State& state) {
  if (skip_without_desktop(state)) return;
  Display* display = XOpenDisplay(nullptr);
  const auto spare = accessibility::spare_keycodes(display);
  if (spare.empty()) {
    XCloseDisplay(display);
    state.SkipWithError("no spare keycode");
    return;
  }
  // type_text waits 20 ms after each round through the spare keycodes.
  state.counters["spare_keycodes"] = static_cast<double>(spare.size());
  const KeyCode key = spare.front();
  KeySym syms[2] = {0x01000000 | 0x1F44B, 0x01000000 | 0x1F44B};
  for (auto _ : state) {
    XChangeKeyboardMapping(display, key, 2, syms, 1);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
  }
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(display, key, 2, none, 1);
  XSync(display, False);
  XCloseDisplay(display);
}
BENCHMARK(OneCharacterRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(400);

}  // namespace
