#include "calendar-interface/event_input.hpp"

#include <json/read.hpp>

namespace calendar_interface {

std::expected<CreateEventInput, std::string> create_event_input_from_value(const nlohmann::json& value) {
  // Null is named "unit value" in these texts.
  auto input = json::from_value<CreateEventInput>(value, {.wording = json::Wording::legacy});
  if (!input) return std::unexpected(std::move(input.error().message));
  return std::move(*input);
}

}  // namespace calendar_interface
