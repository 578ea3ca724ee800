#pragma once
// `AnalyticsPluginExt`: the analytics operations on the application handle, for the commands and for
// other back-end subsystems (the window manager, the notifications). Requires the plugin set up.
//
// `analytics_enqueue` never blocks on the network and never fails: it drops the event when analytics
// is off (or the switch unreadable), takes one of 32 permits without waiting (none free: dropped, one
// ERROR "analytics_event_queue_full" per process and a WARN each), enriches it and starts a detached
// delivery that holds the permit to its end.
#include "analytics-plugin/state.hpp"

#include <analytics/records.hpp>
#include <async/core.hpp>
#include <host/app_handle.hpp>

#include <expected>
#include <string>

namespace analytics_plugin {

class AnalyticsPluginExt {
 public:
  explicit AnalyticsPluginExt(host::AppHandle app) : app_(std::move(app)) {}

  void analytics_enqueue(analytics::AnalyticsPayload payload) const;
  void event_fire_and_forget(analytics::AnalyticsPayload payload) const { analytics_enqueue(std::move(payload)); }
  // Awaited delivery without a permit; analytics off or the switch unreadable: nothing sent, success.
  async::Task<std::expected<void, AnalyticsError>> event(analytics::AnalyticsPayload payload) const;
  async::Task<std::expected<void, AnalyticsError>> identify(std::string user_id, analytics::PropertiesPayload payload) const;
  async::Task<std::expected<void, AnalyticsError>> set_properties(analytics::PropertiesPayload payload) const;
  std::expected<void, AnalyticsError> set_disabled(bool disabled) const;
  // False when never written.
  std::expected<bool, AnalyticsError> is_disabled() const;
  void clear_groups() const;

  // Adds the session id, the stored groups and the common properties (a caller's own values win,
  // except "$session_id").
  void analytics_enrich(analytics::AnalyticsPayload& payload) const;

 private:
  host::AppHandle app_;
};

// The detached task of one queued event: one delivery, a failure logged (ERROR once per process
// "analytics_event_delivery_failed", WARN each), the permit returned when it ends.
async::Task<void> deliver_analytics_event(std::string fingerprint, analytics::AnalyticsPayload payload,
                                          std::string event_name, async::SemaphorePermit permit,
                                          analytics::AnalyticsClient client,
                                          std::shared_ptr<std::atomic<bool>> failure_reported);

}  // namespace analytics_plugin
