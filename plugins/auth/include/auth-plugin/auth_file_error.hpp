#pragma once
// The error of the protected file's operations: an I/O error (the system's text), a JSON error (the
// reader's message) or one of the file's own messages.
#include <storage/io_error.hpp>

#include <string>
#include <system_error>

namespace auth_plugin {

struct AuthFileError {
  enum class Kind { io, json, message };
  Kind kind;
  std::string text;
  std::error_code code;  // the system's, for an I/O error that has one

  const std::string& to_string() const { return text; }
  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }

  static AuthFileError io(const storage::IoError& error) { return {Kind::io, error.message, error.code}; }
  static AuthFileError message(std::string text) { return {Kind::message, std::move(text), {}}; }
};

}  // namespace auth_plugin
