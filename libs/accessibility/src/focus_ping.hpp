#pragma once
// A confirmation that the X client owning the keyboard focus has read the key events sent to it so far:
// its toplevel is sent the window manager's liveness ping (_NET_WM_PING in WM_PROTOCOLS), which the
// client answers to the root window when it reaches that event in its queue. Clients handle their
// events in order (GTK, Qt and Chromium translate a key event's keycode to a keysym when they read it,
// and answer the ping the same way), so an answer to a ping sent after a key event means that key was
// translated with the key mapping it was sent with. Only toplevels that list _NET_WM_PING are asked.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>

namespace accessibility {

class FocusPing {
 public:
  // Finds the toplevel of the focus window (itself or the nearest ancestor listing _NET_WM_PING) and
  // listens on the root window for the answers.
  explicit FocusPing(Display* display);
  ~FocusPing();
  FocusPing(const FocusPing&) = delete;
  FocusPing& operator=(const FocusPing&) = delete;

  // Whether the focused client takes pings and has not left one unanswered past its wait.
  bool usable() const { return window_ != 0; }
  // Sends a ping that stands for the events sent up to `mark` (the caller's count, increasing, below 2^32: it travels in 32 bits).
  void send(std::uint64_t mark);
  std::uint64_t sent() const { return sent_; }
  // The highest mark answered, after reading the answers already received.
  std::uint64_t answered();
  // Waits until `mark` is answered, at most `bound` (a ping for it must have been sent). False at the
  // bound: the client does not answer, and the ping is not used again.
  bool wait(std::uint64_t mark, std::chrono::milliseconds bound);

 private:
  void read_queued();

  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
  Atom protocols_ = 0;
  Atom ping_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t answered_ = 0;
};

}  // namespace accessibility
