#pragma once
// An input/output failure with the text the caller shows.
#include <string>
#include <system_error>

namespace storage {

struct IoError {
  std::string message;
  std::error_code code;  // empty when the failure has no system code

  const std::string& to_string() const { return message; }
  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }

  IoError with_suffix(const std::string& suffix) const { return IoError{message + suffix, code}; }

  static IoError from_errno(int error, std::string prefix = {});
  static IoError from_code(std::error_code code, std::string prefix = {});
};

}  // namespace storage
