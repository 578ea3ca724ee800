#include "accessibility/typing.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// How long the clients get, after each round through the spare keycodes and before the mappings are
// restored, to read the mappings of the keys they were sent.
constexpr auto kRoundSettle = std::chrono::milliseconds(20);
// Before the mappings are restored: a client may still be working through the key events it was sent.
constexpr auto kRestoreSettle = std::chrono::milliseconds(150);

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

  const std::vector<KeyCode> spare = spare_keycodes(dpy);
  if (spare.empty()) return std::unexpected(TypingFailure::incomplete);

  std::vector<bool> bound(spare.size(), false);
  std::size_t next = 0;
  bool complete = true;
  for (char32_t code : text) {
    const KeyCode key = spare[next];
    // The same keysym on both levels: a lone letter keysym would read as its lower case unshifted.
    KeySym syms[2] = {unicode_keysym(code), unicode_keysym(code)};
    XChangeKeyboardMapping(dpy, key, 2, syms, 1);
    bound[next] = true;
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    XSync(dpy, False);
    if (display.failed()) {
      complete = false;
      break;
    }
    if (++next == spare.size()) {
      next = 0;
      std::this_thread::sleep_for(kRoundSettle);
    }
  }
  std::this_thread::sleep_for(kRestoreSettle);
  KeySym none[2] = {NoSymbol, NoSymbol};
  for (std::size_t i = 0; i < spare.size(); ++i) {
    if (bound[i]) XChangeKeyboardMapping(dpy, spare[i], 2, none, 1);
  }
  XSync(dpy, False);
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
