#pragma once
// app.log and its rotation: the file is appended to until it holds max_bytes, then app.log.N moves
// to app.log.N+1 (the oldest, app.log.<max_rotated>, is deleted), app.log becomes app.log.1 and a new
// app.log is started. A write that crosses the limit is split so that no file grows past it.
#include "tracing/byte_writer.hpp"

#include <cstdint>
#include <filesystem>

namespace tracing {

inline constexpr std::uint64_t LOG_FILE_MAX_BYTES = 5'242'880;
inline constexpr unsigned LOG_FILE_MAX_ROTATED = 5;
inline constexpr std::string_view LOG_FILE_NAME = "app.log";

class RotatingLogWriter final : public ByteWriter {
 public:
  // Opens nothing yet: call reopen() before the first write.
  explicit RotatingLogWriter(std::filesystem::path path, std::uint64_t max_bytes = LOG_FILE_MAX_BYTES,
                             unsigned max_rotated = LOG_FILE_MAX_ROTATED);
  ~RotatingLogWriter() override;
  RotatingLogWriter(const RotatingLogWriter&) = delete;
  RotatingLogWriter& operator=(const RotatingLogWriter&) = delete;

  // Opens `path` for appending (created when missing, never truncated) and takes its length as the
  // byte count. On failure the writer keeps its previous file.
  std::expected<void, IoError> reopen();
  std::expected<std::size_t, IoError> write(std::string_view bytes) override;
  // Fails with "log file is not open" after a failed reopen; each write already reached the system.
  std::expected<void, IoError> flush() override;

  std::uint64_t written() const { return written_; }

 private:
  std::expected<void, IoError> rotate();
  std::filesystem::path numbered(unsigned n) const;

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  unsigned max_rotated_;
  std::uint64_t written_ = 0;
};

// Deletes leftovers of the older rolling layout in `dir`: files named "log." followed by one or more
// ASCII digits or "-" (log.3, log.2024-05-01). Failed deletions are ignored; a missing directory is
// no error; the first error met while listing is returned.
std::expected<void, IoError> delete_rolled_log_files(const std::filesystem::path& dir);

}  // namespace tracing
