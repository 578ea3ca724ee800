#pragma once
// The calendar operations over the house cloud API, each with a fresh client (libs/api-client): the
// user's calendar connections, the calendars of one connection, the events of one calendar in a time
// window. Failures are `CalendarError`s: "invalid auth header: ...", "api error: <client text>".
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <api-client/client.hpp>
#include <api-client/google.hpp>
#include <api-client/outlook.hpp>
#include <async/core.hpp>
#include <calendar-interface/calendar_error.hpp>
#include <calendar-interface/records.hpp>

namespace calendar {

// Google event listings stop here rather than follow fresh page tokens for ever.
inline constexpr std::size_t kMaxEventPages = 100;
inline constexpr std::size_t kMaxEvents = 25'000;

// The client for `base_url` with the token; a token that makes no header value is
// "invalid auth header: failed to parse header value".
std::expected<api_client::CloudApiClient, calendar_interface::CalendarError> build_api_client(const std::string& base_url,
                                                                                              std::string_view token);

// Whether the base URL's host is this machine: localhost, 127.0.0.1 or ::1.
bool is_local_api_base(std::string_view base_url);

// The connection ids of the two calendar integrations ("google-calendar", "outlook"), Google first.
// Without a token: none, and nothing is asked. A failed listing is the error (never "no connections").
async::Task<std::expected<std::vector<calendar_interface::ProviderConnectionIds>, calendar_interface::CalendarError>>
list_provider_connection_ids(std::string base_url, std::optional<std::string> token);

// One list-calendars request; the first page, every record as a CalendarListItem.
async::Task<std::expected<std::vector<calendar_interface::CalendarListItem>, calendar_interface::CalendarError>>
fetch_provider_calendars(std::string base_url, std::string token, std::string connection_id,
                         calendar_interface::CalendarProviderType provider);

std::vector<calendar_interface::CalendarListItem> map_provider_calendars(std::vector<api_client::google::CalendarListEntry> entries);
std::vector<calendar_interface::CalendarListItem> map_provider_calendars(std::vector<api_client::outlook::Calendar> calendars);

// The events of the filter's calendar and window, mapped. Google pages are followed while they give a
// new token: a repeated one is "api error: google events.list returned a repeated page token", more
// than kMaxEventPages pages or kMaxEvents events "api error: too many pages". Outlook: the first page.
async::Task<std::expected<std::vector<calendar_interface::CalendarEvent>, calendar_interface::CalendarError>>
fetch_provider_events(calendar_interface::CalendarProviderType provider, std::string base_url, std::string token,
                      std::string connection_id, calendar_interface::EventFilter filter);

}  // namespace calendar
