// Another X11 client for the end-to-end tests, driven by lines on standard input:
//   down <keysym> / up <keysym>   press or release a key through XTest
//   grab <keysym> <modifier mask> grab a combination on the root window, as another app would
//                                 ("error 10", BadAccess, while another client holds it)
//   ungrab <keysym> <modifier mask> let such a grab go
//   focus <window id>             give the window the keyboard focus (there is no window manager to)
//   close <window id>             ask the window to close, as a window manager's close button does
//                                 (WM_DELETE_WINDOW)
//   click <x> <y>                 move the pointer to (x, y) on the screen and click its first button
//   press <x> <y> / move <x> <y> / release
//                                 the first button pressed at (x, y), the pointer moved, the button let go
//                                 (a drag, in steps the test paces)
// Each line is answered "ok" (or "error <code>") once the X server has handled it; the grabs end when
// standard input closes.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

int last_error = Success;
int record_error(Display*, XErrorEvent* event) {
  last_error = event->error_code;
  return 0;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "xkeys: cannot open the display\n";
    return 1;
  }
  XSetErrorHandler(record_error);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb, name;
    unsigned int mask = 0;
    words >> verb >> name >> mask;
    if (verb == "close") {
      last_error = Success;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = static_cast<Window>(std::stoul(name, nullptr, 0));
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
      XSync(display, False);
      std::cout << (last_error == Success ? "ok" : "error " + std::to_string(last_error)) << std::endl;
      continue;
    }
    if (verb == "click") {
      last_error = Success;
      XTestFakeMotionEvent(display, -1, std::stoi(name), static_cast<int>(mask), CurrentTime);
      XSync(display, False);
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
      std::cout << (last_error == Success ? "ok" : "error " + std::to_string(last_error)) << std::endl;
      continue;
    }
    if (verb == "press" || verb == "move" || verb == "release") {
      last_error = Success;
      if (verb != "release") XTestFakeMotionEvent(display, -1, std::stoi(name), static_cast<int>(mask), CurrentTime);
      if (verb != "move") XTestFakeButtonEvent(display, 1, verb == "press" ? True : False, CurrentTime);
      XSync(display, False);
      std::cout << (last_error == Success ? "ok" : "error " + std::to_string(last_error)) << std::endl;
      continue;
    }
    if (verb == "focus") {
      last_error = Success;
      XSetInputFocus(display, static_cast<Window>(std::stoul(name, nullptr, 0)), RevertToParent, CurrentTime);
      XSync(display, False);
      std::cout << (last_error == Success ? "ok" : "error " + std::to_string(last_error)) << std::endl;
      continue;
    }
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    last_error = Success;
    if (code == 0) {
      std::cout << "error unknown-key" << std::endl;
      continue;
    }
    if (verb == "down" || verb == "up")
      XTestFakeKeyEvent(display, code, verb == "down" ? True : False, CurrentTime);
    else if (verb == "grab")
      XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    else if (verb == "ungrab")
      XUngrabKey(display, code, mask, DefaultRootWindow(display));
    XSync(display, False);
    if (last_error == Success) std::cout << "ok" << std::endl;
    else std::cout << "error " << last_error << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
