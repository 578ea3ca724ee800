#pragma once
// What the single-stream and the ranged transfer share: requests, progress, the destination file.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "file/download.hpp"

namespace file::detail {

inline constexpr std::uint64_t kMiB = 1024 * 1024;
// Resources larger than this go to the ranged transfer when the server accepts byte ranges.
inline constexpr std::uint64_t kRangedThreshold = 8 * kMiB;
// Requests of the ranged transfer in flight at once.
inline constexpr std::size_t kMaxChunksInFlight = 8;
// No chunk is queued while finished chunks waiting for an earlier one hold this much.
inline constexpr std::uint64_t kMaxPendingBytes = 64 * kMiB;

// The chunk size for the bytes left: a share of eight, between 1 and 8 MiB.
std::uint64_t chunk_size_for(std::uint64_t remaining);

// The progress callback behind a lock, so that concurrent chunk requests never call it at once.
// Closed when the download returns: a transfer still ending after that reports nothing.
class ProgressHolder {
 public:
  explicit ProgressHolder(ProgressCallback callback) : callback_(std::move(callback)) {}
  void emit(const FileDownloadProgress& event) {
    std::lock_guard lock(mutex_);
    if (callback_) callback_(event);
  }
  void close() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
  }

 private:
  std::mutex mutex_;
  ProgressCallback callback_;
};

// A GET or HEAD to the model host: 10 s to connect, 60 s without a byte is a time-out, no redirects
// (the probe follows them itself), a reply capped at `max_bytes`, ended at once by `cancel`.
http::Request download_request(http::Method method, const std::string& url, std::string range,
                               const std::optional<async::CancelToken>& cancel, const DownloadOptions& options,
                               std::uint64_t max_bytes);

// The content-length header as an unsigned decimal (a leading '+' allowed), when it is one.
std::optional<std::uint64_t> header_content_length(const http::ResponseHead& head);

// A body shorter than its content-length announced.
http::Error short_body_error(std::uint64_t received, std::uint64_t announced);

void log_info(std::string_view event, std::string message);
void log_warn(std::string_view event, std::string message);

// An open file descriptor, closed with the object.
class OpenFile {
 public:
  // Read and write, neither created nor truncated.
  static std::expected<OpenFile, std::error_code> existing(const std::filesystem::path& path);
  // Created or truncated, for writing.
  static std::expected<OpenFile, std::error_code> fresh(const std::filesystem::path& path);

  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();

  std::expected<void, std::error_code> write_at(std::uint64_t offset, std::string_view bytes);
  std::expected<void, std::error_code> sync();

 private:
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes the file; a missing file is no error.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

async::Task<std::expected<void, FileDownloadError>> download_file_single(const std::string& url,
                                                                         const std::filesystem::path& destination,
                                                                         ProgressHolder& progress,
                                                                         const std::optional<async::CancelToken>& cancel,
                                                                         const DownloadOptions& options);

async::Task<std::expected<void, FileDownloadError>> download_file_ranged(const std::string& url,
                                                                         const std::filesystem::path& destination,
                                                                         std::shared_ptr<ProgressHolder> progress,
                                                                         const std::optional<async::CancelToken>& cancel,
                                                                         std::uint64_t total,
                                                                         const DownloadOptions& options);

}  // namespace file::detail
