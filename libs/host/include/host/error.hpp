#pragma once
// The framework's error value: a display text that reaches callers (and the front end) unchanged.
#include <string>
#include <utility>

namespace host {

struct Error {
  std::string message;

  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& to_string() const { return message; }
};

}  // namespace host
