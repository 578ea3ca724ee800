#pragma once
// The outcome of a read as one string, so that tables of cases can compare it directly.
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

inline constexpr std::string_view kOk = "ok";

template <class T>
std::string text_outcome(std::string_view text, const json::ReadOptions& options = {}) {
  auto result = json::from_text<T>(text, options);
  return result ? std::string(kOk) : result.error().to_string();
}

// Reads a parsed value; `text` is parsed by nlohmann::json first.
template <class T>
std::string value_outcome(std::string_view text, const json::ReadOptions& options = {}) {
  auto result = json::from_value<T>(nlohmann::json::parse(text), options);
  return result ? std::string(kOk) : result.error().to_string();
}

// The text an error has without its " at line <L> column <C>" suffix.
inline std::string without_position(const std::string& text) {
  return std::regex_replace(text, std::regex(" at line \\d+ column \\d+$"), "");
}
