#pragma once
// The plugin's two events, sent to every window and every back-end listener.
#include "deeplink2-plugin/links.hpp"

#include <base/log.hpp>
#include <host/app_handle.hpp>
#include <host/event.hpp>
#include <json/schema.hpp>

#include <exception>
#include <string>

namespace deeplink2_plugin {

struct ShareOpenPendingEvent {
  std::string pending_id;
  bool operator==(const ShareOpenPendingEvent&) const = default;
};
constexpr auto json_schema(json::tag<ShareOpenPendingEvent>) {
  return json::record<ShareOpenPendingEvent>("ShareOpenPendingEvent",
                                             json::field("pending_id", &ShareOpenPendingEvent::pending_id));
}

inline const host::Event<DeepLink> kDeepLinkEvent{"plugin:deeplink2:deep-link-event",
                                                  "A link that arrived while the app runs, or a browser callback."};
inline const host::Event<ShareOpenPendingEvent> kShareOpenPendingEvent{
    "plugin:deeplink2:share-open-pending-event", "A share-open request is waiting under `pending_id`."};

// Emits, logging a failure as "deeplink_event_emit_failed"; nothing is kept for a later listener.
template <class P>
void emit_logged(const host::AppHandle& app, const host::Event<P>& event, const P& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception& e) {
    base::log::error("deeplink2", "deeplink_event_emit_failed", {{"error", e.what()}});
  }
}

}  // namespace deeplink2_plugin
