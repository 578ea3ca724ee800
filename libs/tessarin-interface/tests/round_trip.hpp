#pragma once
// Reads T and writes it back as compact text, or gives "error: " and the error's text: one string
// a table of cases compares.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace round_trip {

template <class T>
std::string from_text(std::string_view text) {
  auto value = json::from_text<T>(text);
  return value ? json::to_text(*value) : "error: " + value.error().to_string();
}

template <class T>
std::string from_value(std::string_view text) {
  auto value = json::from_value<T>(nlohmann::json::parse(text));
  return value ? json::to_text(*value) : "error: " + value.error().to_string();
}

}  // namespace round_trip
