#pragma once
// WebKit's automation for a web context, so that a WebDriver client (WebKitWebDriver, over the
// inspector server that WEBKIT_INSPECTOR_SERVER opens) can drive the app's real windows. Only for
// end-to-end tests: the backend turns it on when asked (DesktopOptions::automation).
//
// A web view can be driven only when it was made "controlled by automation": DesktopWindow makes its
// view so whenever its context allows automation. When a client starts a session, the new browsing
// context it asks for is the first window's view (window "main" when there is one): the app makes its
// windows itself, so the client drives those and opens none of its own.
#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace host {

// `first_view` is called on the main thread when a session asks for a browsing context; it gives the
// view to hand over, or nullptr while there is no window yet (the session then fails and the client
// may try again).
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> first_view);

}  // namespace host
