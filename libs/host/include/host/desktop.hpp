#pragma once
// The desktop backend: a GTK 3 window with a WebKitGTK web view per window label. The thread that
// makes it is the main thread: run_loop() must run there, and every desktop backend of the process
// must be made there (GTK belongs to the thread that opened the display).
//   - The front end is served from "brevanto://localhost/<path>" by the same route rule and headers as
//     the headless transport; a window loads nothing else, and opens no other window.
//   - Before a page's scripts run, window.__BREVANTO_BRIDGE__ = {transport: "webkit", label} is set; the
//     page sends with window.webkit.messageHandlers.brevanto.postMessage(text), and each message for
//     it is delivered as window.__BREVANTO_BRIDGE__.receive("<message JSON text>").
//   - A page opens when its load finishes and closes when a new load commits, its web process ends or
//     its window is destroyed.
//   - Closing a window by the window manager is only a request; resizes, moves and focus changes are
//     reported as the window system applies them. Developer tools are off.
#include "host/asset_scope.hpp"
#include "host/assets.hpp"
#include "host/error.hpp"
#include "host/window_backend.hpp"

#include <expected>
#include <memory>

namespace host {

struct DesktopOptions {
  // Lets a WebDriver client drive the windows through WebKit's automation (WebKitWebDriver, connected to
  // the inspector server that WEBKIT_INSPECTOR_SERVER opens). For end-to-end tests only.
  bool automation = false;
  // The local files pages may load at brevanto-asset://localhost/<percent-encoded path>; none without.
  std::shared_ptr<const AssetScope> asset_scope;
};

// Fails when GTK cannot open the display.
std::expected<std::unique_ptr<WindowBackend>, Error> make_desktop_backend(std::shared_ptr<const AssetSource> assets,
                                                                      DesktopOptions options = {});

// Automation is allowed when BREVANTO_AUTOMATION is "1".
DesktopOptions desktop_options_from_env();

}  // namespace host
