#include "accessibility/typing.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "focus_ping.hpp"
#include "key_rounds.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace accessibility {
namespace {

// Xlib's error handler is process-wide: one trap at a time, errors counted while it is set.
std::mutex trap_mutex;
int trapped_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++trapped_errors;
  return 0;
}

class TrappedDisplay {
 public:
  TrappedDisplay() : lock_(trap_mutex) {
    trapped_errors = 0;
    previous_ = XSetErrorHandler(count_error);
    display_ = XOpenDisplay(nullptr);
  }
  ~TrappedDisplay() {
    if (display_) {
      XSync(display_, False);
      XCloseDisplay(display_);
    }
    XSetErrorHandler(previous_);
  }
  Display* get() const { return display_; }
  bool failed() const { return trapped_errors > 0; }

 private:
  std::lock_guard<std::mutex> lock_;
  XErrorHandler previous_ = nullptr;
  Display* display_ = nullptr;
};

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::strcmp(type, "wayland") == 0) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

KeySym unicode_keysym(char32_t code) {
  // Printable Latin-1 has keysyms of the same value; everything else goes as a Unicode keysym.
  if ((code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF)) return code;
  return 0x01000000 | code;
}

// Without a confirmation (the focused client takes no ping, or left one unanswered): how long clients
// get to read a keycode's mapping before it is bound again, and before the mappings are restored. A
// guess: a GTK window on a loaded machine (12 busy loops on 16 cores) sometimes took longer than 20 ms
// over a round of 19 keys.
constexpr auto kRoundSettle = std::chrono::milliseconds(50);
constexpr auto kRestoreSettle = std::chrono::milliseconds(150);
// How long the focused client gets to answer a ping before typing goes on the waits above.
constexpr auto kPingBound = std::chrono::milliseconds(1000);

// Which key presses the focused client has translated: a keycode is bound again only after its last
// press was, and the mappings are restored only after every press was. Confirmed by the focus ping
// where the client answers it, else by the fixed waits.
class Confirmation {
 public:
  explicit Confirmation(Display* display) : ping_(display) {}

  // After a round, whose last press is `press`: its ping goes out while the next round is typed.
  void pressed(std::uint64_t press) { ping_.send(press); }
  // Returns once presses up to `press` are translated (or the fallback wait is over); `latest` is the
  // last press sent.
  void await(std::uint64_t press, std::uint64_t latest, std::chrono::milliseconds fallback) {
    if (press <= confirmed_) return;
    if (ping_.usable()) {
      if (ping_.sent() < press) ping_.send(latest);
      if (ping_.wait(press, kPingBound)) {
        confirmed_ = ping_.answered();
        return;
      }
    }
    std::this_thread::sleep_for(fallback);
    confirmed_ = latest;
  }

 private:
  FocusPing ping_;
  std::uint64_t confirmed_ = 0;
};

// Writes the new bindings of a round's slots, one request per run of consecutive spare keycodes
// (unchanged keycodes inside a run are written as they are), so a client reads the keymap once per run.
void write_bindings(Display* dpy, const std::vector<KeyCode>& keys, const std::vector<KeySlot>& slots,
                    const std::vector<std::size_t>& rebound) {
  std::vector<bool> changed(slots.size(), false);
  for (std::size_t slot : rebound) changed[slot] = true;
  for (std::size_t first = 0; first < slots.size();) {
    std::size_t end = first + 1;
    while (end < slots.size() && keys[end] == keys[end - 1] + 1) ++end;
    // Within the run [first, end): from its first changed keycode to its last.
    std::size_t from = first, to = end;
    while (from < to && !changed[from]) ++from;
    while (to > from && !changed[to - 1]) --to;
    if (from < to) {
      // The same keysym on both levels: a lone letter keysym would read as its lower case unshifted.
      std::vector<KeySym> syms;
      for (std::size_t i = from; i < to; ++i) syms.insert(syms.end(), {slots[i].bound, slots[i].bound});
      XChangeKeyboardMapping(dpy, keys[from], 2, syms.data(), static_cast<int>(to - from));
    }
    first = end;
  }
}

// Every keycode bound back to no keysym.
void restore_bindings(Display* dpy, const std::vector<KeyCode>& keys, std::vector<KeySlot>& slots) {
  std::vector<std::size_t> bound;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].bound == NoSymbol) continue;
    slots[i].bound = NoSymbol;
    bound.push_back(i);
  }
  write_bindings(dpy, keys, slots, bound);
  XSync(dpy, False);
}

}  // namespace

std::vector<unsigned char> spare_keycodes(Display* dpy) {
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  KeySym* mapping = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  std::vector<unsigned char> spare;
  if (!mapping) return spare;
  for (int code = min_code; code <= max_code; ++code) {
    bool unused = true;
    for (int level = 0; level < per_code; ++level) unused &= mapping[(code - min_code) * per_code + level] == NoSymbol;
    if (unused) spare.push_back(static_cast<KeyCode>(code));
  }
  XFree(mapping);
  return spare;
}

bool x_typing_unavailable() {
  if (wayland_session()) return true;
  TrappedDisplay display;
  return display.get() == nullptr;
}

std::expected<void, TypingFailure> type_text(std::u32string_view text) {
  if (wayland_session()) return std::unexpected(TypingFailure::not_supported);
  TrappedDisplay display;
  Display* dpy = display.get();
  if (!dpy) return std::unexpected(TypingFailure::not_supported);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    return std::unexpected(TypingFailure::not_supported);
  }
  if (text.empty()) return {};
  const std::vector<KeyCode> keys = spare_keycodes(dpy);
  if (keys.empty()) return std::unexpected(TypingFailure::incomplete);

  std::vector<unsigned long> keysyms;
  for (char32_t code : text) keysyms.push_back(unicode_keysym(code));
  std::vector<KeySlot> slots(keys.size());
  // Half the keycodes per round: the other half's last presses are being translated meanwhile.
  const std::size_t max_rebinds = std::max<std::size_t>(1, keys.size() / 2);
  Confirmation confirmation(dpy);
  std::uint64_t presses = 0;
  bool complete = true;
  for (std::size_t at = 0; at < keysyms.size();) {
    const KeyRound round = plan_key_round(slots, std::span(keysyms).subspan(at), max_rebinds);
    confirmation.await(round.after_press, presses, kRoundSettle);
    write_bindings(dpy, keys, slots, round.rebound);
    for (std::size_t slot : round.keys) {
      XTestFakeKeyEvent(dpy, keys[slot], True, CurrentTime);
      XTestFakeKeyEvent(dpy, keys[slot], False, CurrentTime);
      slots[slot].last_press = ++presses;
    }
    XSync(dpy, False);
    if (display.failed()) {
      complete = false;
      break;
    }
    confirmation.pressed(presses);
    at += round.length;
  }
  // The last keys read before the mappings go back (else they would type nothing).
  confirmation.await(presses, presses, kRestoreSettle);
  restore_bindings(dpy, keys, slots);
  if (!complete) return std::unexpected(TypingFailure::incomplete);
  return {};
}

std::expected<bool, TypingFailure> modifier_held() {
  if (wayland_session()) return std::unexpected(TypingFailure::not_supported);
  TrappedDisplay display;
  Display* dpy = display.get();
  if (!dpy) return std::unexpected(TypingFailure::not_supported);
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  for (KeySym sym : {XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Shift_R, XK_Super_L, XK_Super_R,
                     XK_Meta_L, XK_Meta_R}) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

}  // namespace accessibility
