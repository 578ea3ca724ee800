// insert_text of 200 characters into the GTK fixture's entry on a live X server (run under xvfb-run) with
// a private accessibility bus, and its parts: the modifier check, the focused field's identity over
// AT-SPI, the typing through XTest, the window's own handling of 200 keys, and one character's
// key-mapping round trip on its own. Goal of the whole: under 100 ms.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bench/dictation/dictation_insert_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <accessibility/typing.hpp>
#include <base/utf8.hpp>

#include "dictation-plugin/insertion.hpp"
#include "live_desktop.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace dictation;

// 200 code points: letters, accents, an emoji and a line feed, as a dictation gives them.
const std::string kText = [] {
  std::u32string text;
  while (text.size() < 171) text += U"Grüße aus dem Diktat ";
  text = text.substr(0, 171) + U" and then some more words é👋\n";
  std::string utf8;
  for (char32_t code : text) base::append_utf8(utf8, code);
  return utf8;
}();

struct Fixture {
  LiveDesktop desktop{MEETING_WINDOW};
  std::filesystem::path texts;
  std::string target;
  std::size_t spare_keycodes = 0;  // with no typing under way
  bool ready = false;
  Fixture() {
    if (!std::getenv("DISPLAY")) return;
    texts = desktop.open({"--title", "Notes", "--entry", "Notes"});
    auto captured = capture_when("Notes", InsertionPlatform::system());
    if (!captured) return;
    target = *captured;
    Display* display = XOpenDisplay(nullptr);
    spare_keycodes = accessibility::spare_keycodes(display).size();
    XCloseDisplay(display);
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

// Before each timed insertion (untimed): the previous typing has restored its mappings and the entry is
// empty again (Control+A, BackSpace through XTest), so every iteration types into the same field.
// Empty: the error, if any.
std::optional<std::string> empty_the_entry() {
  Display* display = XOpenDisplay(nullptr);
  // Typing has restored every mapping by the time it returns.
  const bool restored = accessibility::spare_keycodes(display).size() == fixture().spare_keycodes;
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode a = XKeysymToKeycode(display, XK_a);
  const KeyCode backspace = XKeysymToKeycode(display, XK_BackSpace);
  for (auto [key, down] : {std::pair{control, 1}, {a, 1}, {a, 0}, {control, 0}, {backspace, 1}, {backspace, 0}}) {
    XTestFakeKeyEvent(display, key, down, CurrentTime);
  }
  XSync(display, 0);
  XCloseDisplay(display);
  if (!restored) return "a spare keycode is still bound";
  if (!eventually([] { return read_texts(fixture().texts) == "\n"; })) return "the entry holds " + read_texts(fixture().texts);
  return std::nullopt;
}

// Times `type` (false: skip with the error it set) on an emptied entry in each iteration.
template <class Type>
void on_an_empty_entry(benchmark::State& state, Type type) {
  if (skip_without_desktop(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto error = empty_the_entry()) return state.SkipWithError(error->c_str());
    state.ResumeTiming();
    if (!type()) return;
  }
}

bool insert_the_text(benchmark::State& state) {
  auto inserted = insert_into_target(InsertionPlatform::system(), fixture().target, kText);
  if (!inserted) state.SkipWithError(inserted.error().c_str());
  return inserted.has_value();
}

// How long insert_text holds its caller: the checks, the typing, and the wait for the window to read
// the last keys before the mappings are restored.
void InsertText200(benchmark::State& state) {
  on_an_empty_entry(state, [&] { return insert_the_text(state); });
}
BENCHMARK(InsertText200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Until the entry's text file holds the whole text (the window writes it once its events are handled).
void InsertText200Landed(benchmark::State& state) {
  std::string expected = kText;
  expected.back() = '\n';  // the one-line entry drops the line feed; the file ends its line
  on_an_empty_entry(state, [&] {
    if (!insert_the_text(state)) return false;
    while (read_texts(fixture().texts) != expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
  });
}
BENCHMARK(InsertText200Landed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void TypeText200(benchmark::State& state) {
  const auto text = typeable_text(kText);
  on_an_empty_entry(state, [&] { return accessibility::type_text(text).has_value(); });
}
BENCHMARK(TypeText200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The floor of any typing that waits for the window to read its keys: one character 200 times (bound
// once, never again), so all but the sending is the GTK window's own handling of 200 key presses and
// releases (its accessibility bridge included) until it answers the last ping.
void SameCharacter200(benchmark::State& state) {
  const std::u32string text(200, U'a');
  on_an_empty_entry(state, [&] { return accessibility::type_text(text).has_value(); });
}
BENCHMARK(SameCharacter200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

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
