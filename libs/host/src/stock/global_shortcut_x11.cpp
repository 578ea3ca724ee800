// Global shortcuts as passive key grabs on the X11 root window.
//
// Every call into Xlib on the connection holds `mutex_`; the event thread waits in poll() on the
// connection and on an eventfd without it. A grab is made four times, with and without CapsLock and
// NumLock, so that those locks do not matter. Errors on this connection never reach the process-wide
// Xlib error handler (GTK owns that one): a per-connection hook records them while a request is being
// checked with XSync and drops them otherwise.
#include "stock/global_shortcut_x11.hpp"
#include "stock/global_shortcut_keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: Xlibint.h (for the per-connection error hook) defines min and max as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>
#undef min
#undef max

namespace host::stock::detail {

namespace {

constexpr unsigned int kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

thread_local bool t_checking = false;
thread_local int t_first_error = Success;

Bool record_error(Display*, XErrorEvent* event, xError*) {
  if (t_checking && t_first_error == Success) t_first_error = event->error_code;
  return False;  // handled: the process-wide handler is not called
}

unsigned int x_modifiers(Modifiers modifiers) {
  unsigned int mask = 0;
  if (contains(modifiers, Modifiers::shift)) mask |= ShiftMask;
  if (contains(modifiers, Modifiers::control)) mask |= ControlMask;
  if (contains(modifiers, Modifiers::alt)) mask |= Mod1Mask;
  if (contains(modifiers, Modifiers::super)) mask |= Mod4Mask;
  return mask;
}

class X11KeyGrabber final : public KeyGrabber {
 public:
  X11KeyGrabber(Display* display, int wake_fd)
      : display_(display), root_(DefaultRootWindow(display)), wake_fd_(wake_fd) {
    // Held keys repeat as presses only, without a release before each.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    for (int code = 1; code < 256; ++code) XESetWireToError(display_, code, record_error);
  }

  ~X11KeyGrabber() override {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(display_);
    ::close(wake_fd_);
  }

  void start(Sink sink) override {
    sink_ = std::move(sink);
    thread_ = std::thread([this] { run(); });
  }

  std::expected<void, Error> grab(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    const ::KeyCode keycode = XKeysymToKeycode(display_, key_keysym(shortcut.key));
    if (keycode == 0)
      return std::unexpected(Error("no key of this keyboard gives " + std::string(key_name(shortcut.key))));
    const Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers), num_lock_mask()};
    for (const auto& held : grabs_)
      if (held.keycode == grab.keycode && held.modifiers == grab.modifiers)
        return std::unexpected(Error(to_string(shortcut) + " takes the same keys as " + to_string(held.shortcut)));

    const int error = checked([&] {
      for (unsigned int locks : lock_variants(grab))
        XGrabKey(display_, keycode, grab.modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
    });
    if (error != Success) {
      // Some of the variants may have been granted.
      checked([&] { release(grab); });
      wake();
      return std::unexpected(grab_error(shortcut, error));
    }
    grabs_.push_back(grab);
    wake();
    return {};
  }

  void ungrab(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(grabs_, shortcut, &Grab::shortcut);
    if (found == grabs_.end()) return;
    checked([&] { release(*found); });
    std::erase_if(held_, [&](const Held& held) { return held.shortcut == shortcut; });
    grabs_.erase(found);
    wake();
  }

 private:
  struct Grab {
    Shortcut shortcut;
    ::KeyCode keycode;
    unsigned int modifiers;
    unsigned int num_lock;  // the NumLock modifier when the grab was made; 0 when no key gives it
  };
  struct Held {
    ::KeyCode keycode;
    Shortcut shortcut;
  };
  struct Delivery {
    Shortcut shortcut;
    ShortcutState state;
  };

  static std::array<unsigned int, 4> lock_variants(const Grab& grab) {
    return {0u, LockMask, grab.num_lock, LockMask | grab.num_lock};
  }

  // Sends the requests made by `requests` and waits for the server; the first error they caused.
  template <class Requests>
  int checked(Requests&& requests) {
    t_checking = true;
    t_first_error = Success;
    requests();
    XSync(display_, False);
    t_checking = false;
    return t_first_error;
  }

  Error grab_error(const Shortcut& shortcut, int code) {
    if (code == BadAccess) return Error(to_string(shortcut) + " is already taken by another application");
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    return Error("could not grab " + to_string(shortcut) + ": " + text);
  }

  void release(const Grab& grab) {
    for (unsigned int locks : lock_variants(grab)) XUngrabKey(display_, grab.keycode, grab.modifiers | locks, root_);
  }

  unsigned int num_lock_mask() {
    const ::KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    if (num_lock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display_);
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    std::vector<Delivery> deliveries;
    while (!stopping_) {
      {
        std::lock_guard lock(mutex_);
        read_events(deliveries);
      }
      for (const auto& delivery : deliveries) sink_(delivery.shortcut, delivery.state);
      deliveries.clear();

      pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
  }

  // Takes every event Xlib has read or can read now.
  void read_events(std::vector<Delivery>& out) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) {
        const auto keycode = static_cast<::KeyCode>(event.xkey.keycode);
        const unsigned int modifiers = event.xkey.state & kModifierMask;
        auto grab = std::ranges::find_if(
            grabs_, [&](const Grab& g) { return g.keycode == keycode && g.modifiers == modifiers; });
        if (grab == grabs_.end() || std::ranges::find(held_, keycode, &Held::keycode) != held_.end()) continue;
        held_.push_back({keycode, grab->shortcut});
        out.push_back({grab->shortcut, ShortcutState::pressed});
      } else if (event.type == KeyRelease) {
        // The release of the main key ends the combination, whatever modifiers are still down.
        auto held = std::ranges::find(held_, static_cast<::KeyCode>(event.xkey.keycode), &Held::keycode);
        if (held == held_.end()) continue;
        out.push_back({held->shortcut, ShortcutState::released});
        held_.erase(held);
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      }
    }
  }

  std::mutex mutex_;
  Display* display_;
  ::Window root_;
  int wake_fd_;
  std::vector<Grab> grabs_;
  std::vector<Held> held_;  // combinations down, by the keycode of their main key
  Sink sink_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<KeyGrabber>, Error> open_x11_key_grabber() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::unexpected(Error("no X11 display for global shortcuts"));
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0')
    return std::unexpected(Error("global shortcuts are not available in a Wayland session"));

  Display* display = XOpenDisplay(name);
  if (display == nullptr)
    return std::unexpected(Error("cannot open the X11 display \"" + std::string(name) + "\" for global shortcuts"));
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    XCloseDisplay(display);
    return std::unexpected(Error("global shortcuts: cannot create an eventfd"));
  }
  return std::make_unique<X11KeyGrabber>(display, wake_fd);
}

}  // namespace host::stock::detail
