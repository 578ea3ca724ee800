#pragma once
// The error of every calendar operation, with the text the front end receives.
#include <string>
#include <variant>

#include "calendar-interface/records.hpp"

namespace calendar_interface {

struct CalendarError {
  enum class Kind {
    NotAuthenticated,      // "not authenticated"
    ProviderNotAvailable,  // "provider Apple is not available on this platform"
    UnsupportedOperation,  // "operation 'create_event' is not supported for provider Google"
    InvalidDatetime,       // "invalid datetime for field '<field>': <text>"
    InvalidAuthHeader,     // "invalid auth header: <text>"
    HttpClient,            // "http client error: <text>"
    Api,                   // "api error: <text>"
    AppleCalendar,         // "apple calendar error: <text>"
  };
  Kind kind = Kind::NotAuthenticated;
  CalendarProviderType provider{};
  std::string operation;  // UnsupportedOperation; the field of InvalidDatetime
  std::string text;       // the carried text

  static CalendarError not_authenticated() { return {}; }
  static CalendarError provider_not_available(CalendarProviderType p) { return {Kind::ProviderNotAvailable, p, {}, {}}; }
  static CalendarError unsupported_operation(std::string op, CalendarProviderType p) {
    return {Kind::UnsupportedOperation, p, std::move(op), {}};
  }
  static CalendarError api(std::string text) { return {Kind::Api, {}, {}, std::move(text)}; }
  static CalendarError invalid_auth_header(std::string text) { return {Kind::InvalidAuthHeader, {}, {}, std::move(text)}; }
  static CalendarError http_client(std::string text) { return {Kind::HttpClient, {}, {}, std::move(text)}; }

  std::string to_string() const;
};

}  // namespace calendar_interface
