#include "calendar/fetch.hpp"

#include <set>

#include <api-client/operations.hpp>
#include <json/datetime.hpp>
#include <web-url/url.hpp>

#include "calendar/event_mapping.hpp"
#include "raw_text.hpp"

namespace calendar {

namespace ci = calendar_interface;
using ci::CalendarError;

namespace {

template <class T>
using Result = std::expected<T, CalendarError>;

CalendarError api_error(const api_client::CloudApiError& error) { return CalendarError::api(error.to_string()); }

std::string time_text(const json::UtcDateTime& time) { return json::format_date_time(time.value, 0, "+00:00"); }

}  // namespace

Result<api_client::CloudApiClient> build_api_client(const std::string& base_url, std::string_view token) {
  auto client = api_client::new_cloud_api_client(base_url, token);
  if (client) return std::move(*client);
  if (client.error().kind == api_client::NewClientError::Kind::invalid_header_value)
    return std::unexpected(CalendarError::invalid_auth_header(client.error().message));
  return std::unexpected(CalendarError::http_client(client.error().message));
}

bool is_local_api_base(std::string_view base_url) {
  const auto url = web_url::parse_url(base_url);
  if (!url) return false;
  const auto host = web_url::url_host(*url);
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

async::Task<Result<std::vector<ci::ProviderConnectionIds>>> list_provider_connection_ids(std::string base_url,
                                                                                         std::optional<std::string> token) {
  if (!token || token->empty()) co_return std::vector<ci::ProviderConnectionIds>{};
  auto client = build_api_client(base_url, *token);
  if (!client) co_return std::unexpected(client.error());
  auto reply = co_await api_client::list_connections(*client);
  if (!reply) co_return std::unexpected(api_error(reply.error()));
  std::vector<ci::ProviderConnectionIds> out = {{ci::CalendarProviderType::google, {}},
                                                {ci::CalendarProviderType::outlook, {}}};
  for (auto& item : reply->value.connections) {
    if (item.integration_id == "google-calendar") out[0].connection_ids.push_back(std::move(item.connection_id));
    else if (item.integration_id == "outlook") out[1].connection_ids.push_back(std::move(item.connection_id));
  }
  co_return out;
}

std::vector<ci::CalendarListItem> map_provider_calendars(std::vector<api_client::google::CalendarListEntry> entries) {
  using api_client::google::AccessRole;
  std::vector<ci::CalendarListItem> out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    ci::CalendarListItem item{.provider = ci::CalendarProviderType::google, .raw = detail::raw_text(entry)};
    item.title = entry.summary_override ? *entry.summary_override : entry.summary.value_or("Untitled");
    item.source = entry.primary.value_or(false) ? std::optional(entry.id) : entry.data_owner;
    item.color = entry.background_color;
    item.is_primary = entry.primary;
    if (entry.access_role) item.can_edit = *entry.access_role == AccessRole::owner || *entry.access_role == AccessRole::writer;
    item.id = std::move(entry.id);
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<ci::CalendarListItem> map_provider_calendars(std::vector<api_client::outlook::Calendar> calendars) {
  std::vector<ci::CalendarListItem> out;
  out.reserve(calendars.size());
  for (auto& calendar : calendars) {
    ci::CalendarListItem item{.provider = ci::CalendarProviderType::outlook, .raw = detail::raw_text(calendar)};
    item.title = calendar.name.value_or("Untitled");
    if (calendar.owner) item.source = calendar.owner->name ? calendar.owner->name : calendar.owner->address;
    item.color = calendar.hex_color;
    item.is_primary = calendar.is_default_calendar;
    item.can_edit = calendar.can_edit;
    item.id = std::move(calendar.id);
    out.push_back(std::move(item));
  }
  return out;
}

async::Task<Result<std::vector<ci::CalendarListItem>>> fetch_provider_calendars(std::string base_url, std::string token,
                                                                                std::string connection_id,
                                                                                ci::CalendarProviderType provider) {
  if (provider == ci::CalendarProviderType::apple) co_return std::unexpected(CalendarError::provider_not_available(provider));
  auto client = build_api_client(base_url, token);
  if (!client) co_return std::unexpected(client.error());
  const api_client::ListCalendarsRequest body{.connection_id = std::move(connection_id)};
  if (provider == ci::CalendarProviderType::google) {
    auto reply = co_await api_client::google_list_calendars(*client, body);
    if (!reply) co_return std::unexpected(api_error(reply.error()));
    co_return map_provider_calendars(std::move(reply->value.items));
  }
  auto reply = co_await api_client::outlook_list_calendars(*client, body);
  if (!reply) co_return std::unexpected(api_error(reply.error()));
  co_return map_provider_calendars(std::move(reply->value.value));
}

async::Task<Result<std::vector<ci::CalendarEvent>>> fetch_provider_events(ci::CalendarProviderType provider,
                                                                          std::string base_url, std::string token,
                                                                          std::string connection_id, ci::EventFilter filter) {
  if (provider == ci::CalendarProviderType::apple) co_return std::unexpected(CalendarError::provider_not_available(provider));
  auto client = build_api_client(base_url, token);
  if (!client) co_return std::unexpected(client.error());
  const std::string calendar_id = filter.calendar_tracking_id;

  if (provider == ci::CalendarProviderType::outlook) {
    const api_client::OutlookListEventsRequest body{.calendar_id = std::move(filter.calendar_tracking_id),
                                                    .connection_id = std::move(connection_id),
                                                    .order_by = "startTime",
                                                    .time_max = time_text(filter.to),
                                                    .time_min = time_text(filter.from)};
    auto reply = co_await api_client::outlook_list_events(*client, body);
    if (!reply) co_return std::unexpected(api_error(reply.error()));
    co_return map_outlook_events(std::move(reply->value.value), calendar_id);
  }

  api_client::GoogleListEventsRequest body{.calendar_id = std::move(filter.calendar_tracking_id),
                                           .connection_id = std::move(connection_id),
                                           .order_by = "startTime",
                                           .single_events = true,
                                           .time_max = time_text(filter.to),
                                           .time_min = time_text(filter.from)};
  std::vector<api_client::google::Event> events;
  std::set<std::string> seen_tokens;
  for (std::size_t pages = 1;; ++pages) {
    auto reply = co_await api_client::google_list_events(*client, body);
    if (!reply) co_return std::unexpected(api_error(reply.error()));
    auto& page = reply->value;
    if (events.size() + page.items.size() > kMaxEvents) co_return std::unexpected(CalendarError::api("too many pages"));
    std::move(page.items.begin(), page.items.end(), std::back_inserter(events));
    if (!page.next_page_token || page.next_page_token->empty()) break;
    if (!seen_tokens.insert(*page.next_page_token).second)
      co_return std::unexpected(CalendarError::api("google events.list returned a repeated page token"));
    if (pages == kMaxEventPages) co_return std::unexpected(CalendarError::api("too many pages"));
    body.page_token = std::move(page.next_page_token);
  }
  co_return map_google_events(std::move(events), calendar_id);
}

}  // namespace calendar
