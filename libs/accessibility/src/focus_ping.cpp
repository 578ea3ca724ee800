#include "focus_ping.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace accessibility {
namespace {

// Marks our pings apart from a window manager's (its own carry 0 here).
constexpr long kPingTag = 0x42727674;  // "Brvt"

bool lists_ping(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found |= protocols[i] == ping;
  XFree(protocols);
  return found;
}

}  // namespace

FocusPing::FocusPing(Display* display) : display_(display) {
  protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
  ping_ = XInternAtom(display, "_NET_WM_PING", False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // None and PointerRoot: the keys go to whatever is under the pointer; no one to ask.
  if (focus == None || focus == PointerRoot) return;
  Window window = focus;
  for (int depth = 0; depth < 32 && window != 0; ++depth) {
    if (lists_ping(display, window, ping_)) {
      window_ = window;
      break;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    root_ = root;
    if (parent == root) break;
    window = parent;
  }
  if (window_ == 0) return;
  if (root_ == 0) root_ = DefaultRootWindow(display);
  // Answers go to the root window with the substructure masks.
  XSelectInput(display, root_, SubstructureNotifyMask);
}

FocusPing::~FocusPing() {
  if (root_ != 0) XSelectInput(display_, root_, NoEventMask);
}

void FocusPing::send(std::uint64_t mark) {
  if (!usable()) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = protocols_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping_);
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = static_cast<long>(window_);
  event.xclient.data.l[3] = kPingTag;
  event.xclient.data.l[4] = static_cast<long>(mark & 0xFFFFFFFF);
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
  sent_ = mark;
}

void FocusPing::read_queued() {
  while (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != ClientMessage || event.xclient.message_type != protocols_ || event.xclient.format != 32) continue;
    const auto& data = event.xclient.data.l;
    if (static_cast<Atom>(data[0]) != ping_ || static_cast<Window>(data[2]) != window_ || data[3] != kPingTag) continue;
    const std::uint64_t mark = static_cast<std::uint64_t>(data[4]) & 0xFFFFFFFF;
    if (mark > answered_ && mark <= sent_) answered_ = mark;
  }
}

std::uint64_t FocusPing::answered() {
  if (usable()) read_queued();
  return answered_;
}

bool FocusPing::wait(std::uint64_t mark, std::chrono::milliseconds bound) {
  if (!usable()) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    read_queued();
    if (answered_ >= mark) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
  window_ = 0;
  return false;
}

}  // namespace accessibility
