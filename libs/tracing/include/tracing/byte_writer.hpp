#pragma once
// The byte-stream writer interface under the log outputs, and its error.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace tracing {

struct IoError {
  std::error_code code;
  std::string message;

  static IoError from_errno(int error);
  const std::string& to_string() const { return message; }
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Takes the whole chunk or fails; returns the number of bytes taken.
  virtual std::expected<std::size_t, IoError> write(std::string_view bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

}  // namespace tracing
