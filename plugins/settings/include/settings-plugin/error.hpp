#pragma once
// The settings plugin's error: the text that the commands hand to the front end.
#include <storage/io_error.hpp>

#include <string>

namespace settings_plugin {

struct SettingsError {
  enum class Kind { io, json, data_dir_unavailable, invalid_utf8_path, not_an_object };
  Kind kind;
  std::string message;

  const std::string& to_string() const { return message; }

  static SettingsError io(const storage::IoError& error) { return {Kind::io, error.message}; }
  static SettingsError json(std::string text) { return {Kind::json, std::move(text)}; }
  static SettingsError data_dir_unavailable() { return {Kind::data_dir_unavailable, "data directory not available"}; }
  static SettingsError invalid_utf8_path() { return {Kind::invalid_utf8_path, "path contains invalid UTF-8"}; }
  static SettingsError not_an_object() {
    return {Kind::not_an_object, "The settings were not saved: they are saved as an object of sections, and these were not one."};
  }
};

}  // namespace settings_plugin
