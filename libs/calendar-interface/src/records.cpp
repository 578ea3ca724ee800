#include "calendar-interface/calendar_error.hpp"
#include "calendar-interface/provider_surface.hpp"
#include "calendar-interface/records.hpp"

namespace calendar_interface {

std::string_view display_name(CalendarProviderType provider) {
  switch (provider) {
    case CalendarProviderType::apple: return "Apple";
    case CalendarProviderType::google: return "Google";
    case CalendarProviderType::outlook: return "Outlook";
  }
  return "Apple";
}

std::string CalendarError::to_string() const {
  switch (kind) {
    case Kind::NotAuthenticated: return "not authenticated";
    case Kind::ProviderNotAvailable: return "provider " + std::string(display_name(provider)) + " is not available on this platform";
    case Kind::UnsupportedOperation:
      return "operation '" + operation + "' is not supported for provider " + std::string(display_name(provider));
    case Kind::InvalidDatetime: return "invalid datetime for field '" + operation + "': " + text;
    case Kind::InvalidAuthHeader: return "invalid auth header: " + text;
    case Kind::HttpClient: return "http client error: " + text;
    case Kind::Api: return "api error: " + text;
    case Kind::AppleCalendar: return "apple calendar error: " + text;
  }
  return text;
}

std::vector<CalendarProviderType> available_providers() {
  return {CalendarProviderType::google, CalendarProviderType::outlook};
}

std::expected<std::string, CalendarError> create_event(CalendarProviderType provider, const CreateEventInput&) {
  if (provider == CalendarProviderType::apple) return std::unexpected(CalendarError::provider_not_available(provider));
  return std::unexpected(CalendarError::unsupported_operation("create_event", provider));
}

}  // namespace calendar_interface
