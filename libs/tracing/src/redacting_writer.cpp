#include "tracing/redacting_writer.hpp"

#include "tracing/redaction.hpp"

namespace tracing {

IoError IoError::from_errno(int error) {
  const std::error_code code(error, std::generic_category());
  return IoError{code, code.message()};
}

RedactingWriter::RedactingWriter(std::unique_ptr<ByteWriter> inner, std::optional<std::string> home)
    : inner_(std::move(inner)), home_(std::move(home)) {
  pending_line_.reserve(8192);
}

RedactingWriter::~RedactingWriter() { (void)flush(); }

std::expected<std::size_t, IoError> RedactingWriter::write(std::string_view bytes) {
  std::string_view rest = bytes;
  for (std::size_t newline = rest.find('\n'); newline != std::string_view::npos; newline = rest.find('\n')) {
    pending_line_.append(rest.substr(0, newline + 1));
    rest.remove_prefix(newline + 1);
    if (auto done = flush_line(); !done) return std::unexpected(std::move(done.error()));
  }
  pending_line_.append(rest);
  return bytes.size();
}

std::expected<void, IoError> RedactingWriter::flush() {
  if (auto done = flush_line(); !done) return done;
  return inner_->flush();
}

std::expected<void, IoError> RedactingWriter::flush_line() {
  if (pending_line_.empty()) return {};
  const std::string output = redact_log_lines(pending_line_, home_);
  if (!output.empty()) {
    if (auto written = inner_->write(output); !written) return std::unexpected(std::move(written.error()));
  }
  pending_line_.clear();
  return {};
}

}  // namespace tracing
