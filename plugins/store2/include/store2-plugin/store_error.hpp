#pragma once
// The typed value store's error; its text is the wrapped error's own text.
#include <string>

namespace store2_plugin {

struct Store2Error {
  enum class Kind { Store, Json, Framework, Io, Settings, SettingsPath };
  Kind kind;
  std::string message;

  const std::string& to_string() const { return message; }

  static Store2Error json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Store2Error io(std::string text) { return {Kind::Io, std::move(text)}; }
  static Store2Error framework(std::string text) { return {Kind::Framework, std::move(text)}; }
  static Store2Error settings_path() { return {Kind::SettingsPath, "data directory not available"}; }
};

}  // namespace store2_plugin
