#pragma once
// What the X server holds about a window, read back for the desktop tests under Xvfb: its _NET_WM_STATE
// atoms, its Motif decorations hint, its WM_HINTS input field, its input shape and its place on the root
// window. Header only; the test links X11 and Xext. Include it last: Xlib's macros (None, Bool, Status)
// break headers that follow.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <optional>
#include <set>
#include <string>

namespace test_support::x11 {

// The atoms of _NET_WM_STATE, by name.
inline std::set<std::string> net_wm_state(Display* display, Window xid) {
  std::set<std::string> names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success && data) {
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.insert(name);
      XFree(name);
    }
    XFree(data);
  }
  return names;
}

// The decorations field of _MOTIF_WM_HINTS; none when the window carries no such hint.
inline std::optional<long> motif_decorations(Display* display, Window xid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> out;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_MOTIF_WM_HINTS", False), 0, 5, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success && data) {
    const auto* hints = reinterpret_cast<long*>(data);
    if (count >= 3 && (hints[0] & 2)) out = hints[2];  // flags & MWM_HINTS_DECORATIONS
    XFree(data);
  }
  return out;
}

// The WM_HINTS input field: whether the window asks the window manager for the keyboard focus.
inline std::optional<bool> accepts_input(Display* display, Window xid) {
  XWMHints* hints = XGetWMHints(display, xid);
  if (!hints) return std::nullopt;
  std::optional<bool> out;
  if (hints->flags & InputHint) out = hints->input != False;
  XFree(hints);
  return out;
}

// How many rectangles make up the window's input shape (none: the pointer passes through).
inline int input_rectangles(Display* display, Window xid) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, xid, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  return count;
}

struct WindowRect {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// The window's size and its top-left corner on the root window.
inline WindowRect root_rect(Display* display, Window xid) {
  Window root = None, child = None;
  WindowRect r;
  unsigned border = 0, depth = 0;
  int x = 0, y = 0;
  XGetGeometry(display, xid, &root, &x, &y, &r.width, &r.height, &border, &depth);
  XTranslateCoordinates(display, xid, root, 0, 0, &r.x, &r.y, &child);
  return r;
}

}  // namespace test_support::x11
