#pragma once
// A deep link's query text ("a=1&b=2", escapes in place) decoded into the record of its kind.
//
// The reader first turns the whole text into a key table: "&" separates pairs (empty pairs skipped),
// the first "=" splits key from value, "+" is a space and "%" with two hex digits a byte (any other "%"
// stays with the byte after it, or the two after it when only the first is a hex digit); a key
// repeated after a text value collects a list (the last value counts), while a key repeated after
// "key=" or a bare "key" fails with "Multiple values for the same key". Literal brackets make nested
// keys (name[sub], name[0], name[]). The record then takes its fields by exact name; the other keys
// are ignored once their names are valid UTF-8; missing required fields fail in declaration order.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace deeplink2_plugin {

struct QueryDecodeSettings {
  unsigned max_depth = 5;           // bracket levels a key may open; 0: "[" is an ordinary byte
  bool form_encoding = false;       // "%5B" and "%5D" in a key act as brackets
  bool repeats_are_errors = false;  // a repeated key read as one text fails instead of taking the last
};

struct QueryDecodeError {
  enum class Kind { record, syntax, encoding };
  Kind kind = Kind::record;
  std::string message;
  std::size_t position = 0;  // syntax: offset past the pair's "&" (length + 1 for the last); encoding: offset
                             // of the first invalid byte in the decoded key or value
  // "parsing failed with error: '<message>' at position: <n>" for syntax failures, else the message.
  std::string to_string() const;
  bool operator==(const QueryDecodeError&) const = default;
};

struct AuthCallbackSearch {
  std::string access_token;  // absent: empty
  std::string refresh_token;
  std::optional<std::string> code;  // a bare "code": none; "code=": empty
  std::optional<std::string> state;
  bool operator==(const AuthCallbackSearch&) const = default;
};

struct IntegrationCallbackSearch {
  std::string integration_id;  // required
  std::string status;          // required; "success" marks a completed connection
  std::optional<std::string> disconnected_connection_id;
  std::optional<std::string> return_to;
  bool operator==(const IntegrationCallbackSearch&) const = default;
};

struct OnboardingDemoCompleteSearch {
  bool operator==(const OnboardingDemoCompleteSearch&) const = default;
};

std::expected<AuthCallbackSearch, QueryDecodeError> decode_auth_callback_query(std::string_view query,
                                                                               const QueryDecodeSettings& settings = {});
std::expected<IntegrationCallbackSearch, QueryDecodeError> decode_integration_callback_query(
    std::string_view query, const QueryDecodeSettings& settings = {});
std::expected<OnboardingDemoCompleteSearch, QueryDecodeError> decode_onboarding_demo_complete_query(
    std::string_view query, const QueryDecodeSettings& settings = {});

}  // namespace deeplink2_plugin
