#include "analytics-plugin/ext.hpp"

#include <analytics/client.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <misc-plugin/device.hpp>
#include <store2-plugin/store.hpp>

namespace analytics_plugin {

namespace {

constexpr std::string_view kTarget = "analytics";

std::expected<bool, AnalyticsError> read_disabled(const host::AppHandle& app) {
  auto scope = store2_plugin::scoped_store(app, "analytics");
  if (!scope) return std::unexpected(AnalyticsError::store(scope.error().to_string()));
  auto disabled = scope->get<bool>("Disabled");
  if (!disabled) return std::unexpected(AnalyticsError::store(disabled.error().to_string()));
  return disabled->value_or(false);
}

// Whether events may be sent: false when switched off or the switch cannot be read.
bool sending_allowed(const host::AppHandle& app) {
  auto disabled = read_disabled(app);
  return disabled && !*disabled;
}

void add_if_absent(analytics::Properties& props, const std::string& name, nlohmann::json value) {
  props.try_emplace(name, std::move(value));
}

async::Task<std::expected<void, AnalyticsError>> capture_all(const analytics::AnalyticsClient& client,
                                                             std::vector<analytics::ServiceEvent> events) {
  for (auto& event : events) {
    auto sent = co_await client.capture(std::move(event));
    if (!sent) co_return std::unexpected(AnalyticsError::backend(std::move(sent).error()));
  }
  co_return std::expected<void, AnalyticsError>{};
}

}  // namespace

void AnalyticsPluginExt::analytics_enrich(analytics::AnalyticsPayload& payload) const {
  auto& state = app_.state<ManagedState>();
  const auto& identifier = app_.config().identifier;
  const auto session_id = state.session_id_now();
  const auto stored = state.groups();
  payload.props["$session_id"] = session_id;
  for (const auto& [type, key] : stored) {
    if (!payload.groups) payload.groups.emplace();
    payload.groups->try_emplace(type, key);
  }
  add_if_absent(payload.props, "app_version", "dev");
  add_if_absent(payload.props, "surface", "desktop");
  add_if_absent(payload.props, "analytics_schema_version", 1);
  add_if_absent(payload.props, "app_identifier", identifier);
  add_if_absent(payload.props, "git_hash", misc_plugin::build_hash());
  add_if_absent(payload.props, "bundle_id", identifier);
  add_if_absent(payload.props, "$set", nlohmann::json{{"app_version", "dev"}});
}

void AnalyticsPluginExt::analytics_enqueue(analytics::AnalyticsPayload payload) const {
  if (!sending_allowed(app_)) return;
  auto& state = app_.state<ManagedState>();
  auto permit = state.queue_permits.try_acquire();
  if (!permit) {
    log_error_once(*state.queue_full_reported, "analytics_event_queue_full");
    base::log::warn(kTarget, "analytics event dropped because the queue is full", {{"event", payload.event}});
    return;
  }
  analytics_enrich(payload);
  auto fingerprint = state.fingerprint();
  auto name = payload.event;
  async::spawn(app_.executor(), deliver_analytics_event(std::move(fingerprint), std::move(payload), std::move(name),
                                                        std::move(*permit), state.client,
                                                        state.delivery_failure_reported))
      .detach();
}

async::Task<void> deliver_analytics_event(std::string fingerprint, analytics::AnalyticsPayload payload,
                                          std::string event_name, async::SemaphorePermit permit,
                                          analytics::AnalyticsClient client,
                                          std::shared_ptr<std::atomic<bool>> failure_reported) {
  auto delivered = co_await client.event(std::move(fingerprint), std::move(payload));
  if (!delivered) {
    log_error_once(*failure_reported, "analytics_event_delivery_failed");
    base::log::warn(kTarget, "analytics event delivery failed", {{"error", delivered.error()}, {"event", event_name}});
  }
  permit.release();
}

async::Task<std::expected<void, AnalyticsError>> AnalyticsPluginExt::event(analytics::AnalyticsPayload payload) const {
  if (!sending_allowed(app_)) co_return std::expected<void, AnalyticsError>{};
  analytics_enrich(payload);
  auto& state = app_.state<ManagedState>();
  auto client = state.client;
  auto sent = co_await client.event(state.fingerprint(), std::move(payload));
  if (!sent) co_return std::unexpected(AnalyticsError::backend(std::move(sent).error()));
  co_return std::expected<void, AnalyticsError>{};
}

async::Task<std::expected<void, AnalyticsError>> AnalyticsPluginExt::identify(std::string user_id,
                                                                              analytics::PropertiesPayload payload) const {
  auto disabled = read_disabled(app_);
  if (!disabled) co_return std::unexpected(disabled.error());
  if (*disabled) co_return std::expected<void, AnalyticsError>{};
  auto& state = app_.state<ManagedState>();
  if (payload.group) state.set_group(payload.group->type, payload.group->key);
  auto client = state.client;
  if (!client.has_backend()) {
    base::log::info(kTarget, "analytics_backend_unavailable");
    co_return std::expected<void, AnalyticsError>{};
  }
  co_return co_await capture_all(client, analytics::identify_events(user_id, state.fingerprint(), payload));
}

async::Task<std::expected<void, AnalyticsError>> AnalyticsPluginExt::set_properties(
    analytics::PropertiesPayload payload) const {
  auto disabled = read_disabled(app_);
  if (!disabled) co_return std::unexpected(disabled.error());
  if (*disabled) co_return std::expected<void, AnalyticsError>{};
  auto& state = app_.state<ManagedState>();
  auto client = state.client;
  if (!client.has_backend()) {
    base::log::info(kTarget, "analytics_backend_unavailable");
    co_return std::expected<void, AnalyticsError>{};
  }
  std::vector<analytics::ServiceEvent> events;
  events.push_back(analytics::set_properties_event(state.fingerprint(), payload));
  co_return co_await capture_all(client, std::move(events));
}

std::expected<void, AnalyticsError> AnalyticsPluginExt::set_disabled(bool disabled) const {
  auto scope = store2_plugin::scoped_store(app_, "analytics");
  if (!scope) return std::unexpected(AnalyticsError::store(scope.error().to_string()));
  if (auto written = scope->set("Disabled", disabled); !written)
    return std::unexpected(AnalyticsError::store(written.error().to_string()));
  return {};
}

std::expected<bool, AnalyticsError> AnalyticsPluginExt::is_disabled() const { return read_disabled(app_); }

void AnalyticsPluginExt::clear_groups() const { app_.state<ManagedState>().clear_groups(); }

}  // namespace analytics_plugin
