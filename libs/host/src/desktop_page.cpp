#include "desktop_page.hpp"

#include "messages.hpp"

#include <base/log.hpp>

#include <webkit2/webkit2.h>

namespace host {

std::string delivery_script(std::string_view text) {
  // As a string literal, parsed by the bridge: an object literal would treat a "__proto__" key
  // differently from JSON.parse.
  return "window.__BREVANTO_BRIDGE__.receive(" + messages::dump(std::string(text)) + ")";
}

namespace {

void delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
    return;
  }
  // Expected while a page loads or unloads: the bridge is not there.
  base::log::debug("host", "bridge_delivery_failed", {{"error", error ? error->message : ""}});
  g_clear_error(&error);
}

}  // namespace

void DesktopPage::send(std::string text) {
  if (!open_) return;
  jobs_->post([self = shared_from_this(), script = delivery_script(text)] {
    if (!self->open_) return;
    webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, &delivered, nullptr);
  });
}

}  // namespace host
