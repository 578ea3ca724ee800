#pragma once
// The key grabs behind the global-shortcut service. The X11 grabber keeps its own display connection
// and an event thread; nothing of it touches GTK.
#include "host/error.hpp"
#include "host/global_shortcut.hpp"

#include <expected>
#include <functional>
#include <memory>

namespace host::stock::detail {

class KeyGrabber {
 public:
  // Called on the grabber's thread, one event at a time, never while a grab or an ungrab runs.
  using Sink = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

  virtual ~KeyGrabber() = default;
  // Starts delivering the events of grabbed combinations to `sink`. Called once.
  virtual void start(Sink sink) = 0;
  virtual std::expected<void, Error> grab(const Shortcut& shortcut) = 0;
  // Releases a grab made by grab(); does nothing for one it does not hold.
  virtual void ungrab(const Shortcut& shortcut) = 0;
};

// Opens the display named by DISPLAY (see global_shortcut_plugin() for when it fails). The destructor
// stops the thread and closes the connection, which also releases every grab.
std::expected<std::unique_ptr<KeyGrabber>, Error> open_x11_key_grabber();

}  // namespace host::stock::detail
