#include "calendar-plugin/plugin.hpp"

#include <api-client/client.hpp>
#include <calendar-interface/event_input.hpp>
#include <calendar-interface/provider_surface.hpp>
#include <calendar-interface/records.hpp>
#include <calendar/fetch.hpp>
#include <host/call.hpp>
#include <host/event.hpp>
#include <host/schema_types.hpp>
#include <remote-hosts/remote_hosts.hpp>

namespace ci = calendar_interface;

template <>
struct host::Describe<ci::CalendarProviderType> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"CalendarProviderType", host::StringEnum{{"apple", "google", "outlook"}}, ""});
  }
};
template <>
struct host::Describe<ci::EventStatus> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"EventStatus", host::StringEnum{{"confirmed", "tentative", "cancelled"}}, ""});
  }
};
template <>
struct host::Describe<ci::AttendeeStatus> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"AttendeeStatus", host::StringEnum{{"pending", "accepted", "tentative", "declined"}}, ""});
  }
};
template <>
struct host::Describe<ci::AttendeeRole> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"AttendeeRole", host::StringEnum{{"chair", "required", "optional", "nonparticipant"}}, ""});
  }
};
// The filter's times cross the bridge as RFC 3339 strings.
template <>
struct host::Describe<ci::EventFilter> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    const auto text = host::TypeDesc::of(host::TypeDesc::Kind::string);
    return types.add({"EventFilter", host::Record{{{"from", text}, {"to", text}, {"calendar_tracking_id", text}}}, ""});
  }
};
HOST_DESCRIBE_WITH(ci::EventPerson, describe_record)
HOST_DESCRIBE_WITH(ci::EventAttendee, describe_record)
HOST_DESCRIBE_WITH(ci::CalendarEvent, describe_record)
HOST_DESCRIBE_WITH(ci::CalendarListItem, describe_record)
HOST_DESCRIBE_WITH(ci::ProviderConnectionIds, describe_record)
HOST_DESCRIBE_WITH(ci::CreateEventInput, describe_record)

namespace calendar_plugin {

namespace {

using ci::CalendarProviderType;

const host::Event<std::nullptr_t> kCalendarChangedEvent{"plugin:calendar:calendar-changed-event",
                                                        "Calendars changed; the payload is null."};

std::string base_url(const host::AppHandle& app) {
  auto config = app.try_state<PluginConfig>();
  return config && config->api_base_url ? config->api_base_url() : remote_hosts::remote_hosts()->cloud_api_base;
}

// The token a cloud-backed command needs: "not authenticated" without one.
std::expected<std::string, std::string> required_token(const host::AppHandle& app) {
  auto token = calendar_access_token(app);
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(ci::CalendarError::not_authenticated().to_string());
  return std::move(**token);
}

// The token of a call for the provider: Apple's listings need none (they are refused before any request).
std::expected<std::string, std::string> token_for(const host::AppHandle& app, CalendarProviderType provider) {
  if (provider == CalendarProviderType::apple) return std::string();
  return required_token(app);
}

template <class T>
std::expected<T, std::string> texted(std::expected<T, ci::CalendarError> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

}  // namespace

PluginConfig remote_hosts_config() {
  return {[] { return remote_hosts::remote_hosts()->cloud_api_base; }};
}

std::expected<std::optional<std::string>, std::string> calendar_access_token(const host::AppHandle& app) {
  auto source = app.try_state<api_client::AccessTokenSource>();
  if (!source || !*source) return std::nullopt;
  auto token = (*source)();
  if (!token) return std::unexpected("auth error: " + token.error());
  if (!*token || (*token)->empty()) return std::nullopt;
  return std::move(*token);
}

host::Plugin init_calendar_plugin(PluginConfig config) {
  host::Plugin plugin;
  plugin.name = "calendar";
  plugin.commands
      .add("available_providers", {},
           [](const host::Call&) { return ci::available_providers(); },
           "The calendar providers this platform offers: Google and Outlook.")
      .add("is_provider_enabled", {"provider"},
           [](const host::Call& call, CalendarProviderType provider) -> host::Task<std::expected<bool, std::string>> {
             host::AppHandle app = call.app;
             std::optional<std::string> token;
             if (provider != CalendarProviderType::apple) {
               auto read = calendar_access_token(app);
               if (!read) co_return std::unexpected(read.error());
               token = std::move(*read);
             }
             auto listed = co_await calendar::list_provider_connection_ids(base_url(app), std::move(token));
             if (!listed) co_return std::unexpected(listed.error().to_string());
             for (const auto& entry : *listed)
               if (entry.provider == provider && !entry.connection_ids.empty()) co_return true;
             co_return false;
           },
           "Whether the signed-in user has a connection of the provider at the cloud API.")
      .add("list_connection_ids", {},
           [](const host::Call& call)
               -> host::Task<std::expected<std::vector<ci::ProviderConnectionIds>, std::string>> {
             host::AppHandle app = call.app;
             auto token = calendar_access_token(app);
             if (!token) co_return std::unexpected(token.error());
             co_return texted(co_await calendar::list_provider_connection_ids(base_url(app), std::move(*token)));
           },
           "The cloud API connection ids of Google and Outlook; none while nobody is signed in.")
      .add("list_calendars", {"provider", "connection_id"},
           [](const host::Call& call, CalendarProviderType provider,
              std::string connection_id) -> host::Task<std::expected<std::vector<ci::CalendarListItem>, std::string>> {
             host::AppHandle app = call.app;
             auto token = token_for(app, provider);
             if (!token) co_return std::unexpected(token.error());
             co_return texted(co_await calendar::fetch_provider_calendars(base_url(app), std::move(*token),
                                                                          std::move(connection_id), provider));
           },
           "The calendars of one connection (the first page the provider gives).")
      .add("list_events", {"provider", "connection_id", "filter"},
           [](const host::Call& call, CalendarProviderType provider, std::string connection_id,
              ci::EventFilter filter) -> host::Task<std::expected<std::vector<ci::CalendarEvent>, std::string>> {
             host::AppHandle app = call.app;
             auto token = token_for(app, provider);
             if (!token) co_return std::unexpected(token.error());
             co_return texted(co_await calendar::fetch_provider_events(provider, base_url(app), std::move(*token),
                                                                       std::move(connection_id), std::move(filter)));
           },
           "The events of the filter's calendar between `from` and `to`, normalised.")
      .add("open_calendar", {"provider"},
           [](const host::Call&, CalendarProviderType provider) -> std::expected<void, std::string> {
             if (provider == CalendarProviderType::apple)
               return std::unexpected(ci::CalendarError::provider_not_available(provider).to_string());
             return std::unexpected(ci::CalendarError::unsupported_operation("open_calendar", provider).to_string());
           },
           "Opens the provider's calendar application: not available on this platform.")
      .add("create_event", {"provider", "input"},
           [](const host::Call&, CalendarProviderType provider, ci::CreateEventInput input)
               -> std::expected<std::string, std::string> { return texted(ci::create_event(provider, input)); },
           "Creates an event: supported for no provider on this platform.")
      .event(kCalendarChangedEvent);
  plugin.setup = [config = std::move(config)](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(config);
    return {};
  };
  return plugin;
}

}  // namespace calendar_plugin
