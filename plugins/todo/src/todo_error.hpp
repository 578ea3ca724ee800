#pragma once
// The one error of the plugin's commands; the front end receives its text.
#include <string>

namespace todo_plugin {

struct TodoError {
  enum class Kind { Reminders, UnsupportedPlatform, InvalidReadPath, Auth, Api, Http, InvalidHeader };
  Kind kind = Kind::UnsupportedPlatform;
  std::string text;  // the carried text: the path, the reason, the client's text

  static TodoError unsupported_platform() { return {Kind::UnsupportedPlatform, {}}; }
  static TodoError invalid_read_path(std::string path) { return {Kind::InvalidReadPath, std::move(path)}; }
  static TodoError auth(std::string reason) { return {Kind::Auth, std::move(reason)}; }
  static TodoError api(std::string reason) { return {Kind::Api, std::move(reason)}; }
  static TodoError invalid_header() { return {Kind::InvalidHeader, {}}; }

  // "unsupported platform", "invalid read path: <path>", "auth error: <text>", "api error: <text>",
  // "failed to parse header value"; Reminders and Http show their own text.
  std::string to_string() const {
    switch (kind) {
      case Kind::UnsupportedPlatform: return "unsupported platform";
      case Kind::InvalidReadPath: return "invalid read path: " + text;
      case Kind::Auth: return "auth error: " + text;
      case Kind::Api: return "api error: " + text;
      case Kind::InvalidHeader: return "failed to parse header value";
      case Kind::Reminders:
      case Kind::Http: return text;
    }
    return text;
  }
};

}  // namespace todo_plugin
