#pragma once
// A line writer over another ByteWriter: every complete line is checked and redacted on its own
// (redact_log_lines) before it is passed on; a trailing partial line waits for its newline or for a
// flush. A line whose write fails stays pending and goes out with the next attempt.
#include "tracing/byte_writer.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tracing {

class RedactingWriter final : public ByteWriter {
 public:
  RedactingWriter(std::unique_ptr<ByteWriter> inner, std::optional<std::string> home);
  ~RedactingWriter() override;  // flushes, ignoring a failure
  RedactingWriter(const RedactingWriter&) = delete;
  RedactingWriter& operator=(const RedactingWriter&) = delete;

  std::expected<std::size_t, IoError> write(std::string_view bytes) override;
  // Writes out a pending partial line, then flushes the inner writer.
  std::expected<void, IoError> flush() override;

 private:
  std::expected<void, IoError> flush_line();

  std::unique_ptr<ByteWriter> inner_;
  std::string pending_line_;
  std::optional<std::string> home_;
};

}  // namespace tracing
