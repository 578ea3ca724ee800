#include "desktop_automation.hpp"

#include <base/log.hpp>

#include <webkit2/webkit2.h>

#include <memory>

namespace host {

namespace {

using FirstView = std::function<WebKitWebView*()>;

WebKitWebView* hand_over_view(WebKitAutomationSession*, FirstView* first_view) {
  auto* view = (*first_view)();
  base::log::info("host", "automation_browsing_context", {{"handed_over", view != nullptr}});
  return view;  // the window keeps it: the signal takes no reference
}

void session_started(WebKitWebContext*, WebKitAutomationSession* session, FirstView* first_view) {
  base::log::warn("host", "automation_session_started", {{"id", webkit_automation_session_get_id(session)}});
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Brevanto");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), first_view);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> first_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context.
  auto* held = new FirstView(std::move(first_view));
  g_object_set_data_full(G_OBJECT(context), "brevanto-automation-first-view", held,
                         [](gpointer data) { delete static_cast<FirstView*>(data); });
  g_signal_connect(context, "automation-started", G_CALLBACK(session_started), held);
}

}  // namespace host
