#pragma once
// What the calendar library answers on this platform without a remote call: the providers that can be
// used (Google and Outlook, through the house cloud API; Apple's calendar store belongs to another
// platform), and the refusal of creating events.
#include <expected>
#include <string>
#include <vector>

#include "calendar-interface/calendar_error.hpp"
#include "calendar-interface/event_input.hpp"
#include "calendar-interface/records.hpp"

namespace calendar_interface {

// [google, outlook].
std::vector<CalendarProviderType> available_providers();

// Always an error: Apple is not available here; creating is supported for no other provider.
std::expected<std::string, CalendarError> create_event(CalendarProviderType provider, const CreateEventInput& input);

}  // namespace calendar_interface
