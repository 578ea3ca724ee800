#pragma once
// An Outlook start or end (a local wall-clock text and a zone name) as the calendar event's time.
//   All-day: "YYYY-MM-DDT00:00:00" from the text's date (the text as received when it holds none).
//   Timed: the local time in its zone as a UTC instant, "YYYY-MM-DDThh:mm:ss[.fff]+00:00". The zone:
//   none, empty, "UTC", "GMT", "Etc/UTC", "Etc/GMT" (any case, also as the part after a "/") is UTC;
//   a Windows name is translated (windows_zones.hpp), then looked up in ICU's zone database. A
//   repeated local time takes the earlier instant; a skipped one (in a daylight-saving gap) moves
//   forward by the gap's length. A zone the database does not know is read as UTC and logged once per
//   name (`unknown_time_zone`). A text in no known form is returned as received. Never fails.
#include <string>

#include <api-client/outlook.hpp>

namespace calendar {

std::string normalize_provider_datetime(const api_client::outlook::DateTimeTimeZone& value, bool is_all_day);

}  // namespace calendar
