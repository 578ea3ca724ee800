#pragma once
// The event that the calendar plugin's create_event is asked to create (its argument `input`).
#include <expected>
#include <optional>
#include <string>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace calendar_interface {

struct CreateEventInput {
  std::string calendar_tracking_id;  // the calendar to create the event in
  std::string title;
  std::string started_at;  // the reader does not look at the times' form
  std::string ended_at;
  std::optional<bool> is_all_day;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;

  bool operator==(const CreateEventInput&) const = default;
};

// An object (names that are no key are skipped; the four optional members may be missing or null)
// or an array of all eight members in this order (null for an optional member without a value).
constexpr auto json_schema(json::tag<CreateEventInput>) {
  return json::record<CreateEventInput>(
      "CreateEventInput", json::field("calendar_tracking_id", &CreateEventInput::calendar_tracking_id),
      json::field("title", &CreateEventInput::title), json::field("started_at", &CreateEventInput::started_at),
      json::field("ended_at", &CreateEventInput::ended_at), json::field("is_all_day", &CreateEventInput::is_all_day),
      json::field("location", &CreateEventInput::location), json::field("notes", &CreateEventInput::notes),
      json::field("url", &CreateEventInput::url));
}

// Reads the parsed argument; the error is the bare reason ("missing field `title`", "invalid type:
// unit value, expected a string"), which create_event's invalid-argument error ends with.
std::expected<CreateEventInput, std::string> create_event_input_from_value(const nlohmann::json& value);

}  // namespace calendar_interface
