#pragma once
// Downloading one HTTP(S) resource into one file, resumable: a file already at the destination is
// taken as the start of the resource and continued. A HEAD probe chooses the path: a server that
// accepts byte ranges ("accept-ranges: bytes") for a resource over 8 MiB gets up to 8 concurrent
// ranged requests whose chunks are written strictly in offset order (a resume starts at the last
// whole MiB); anything else gets one stream, resumed with "Range: bytes=<size>-".
//
//   auto done = co_await file::download_file(url, dir / "model.gguf.part-1", on_progress, token);
//
// Limits: 10 s to connect, 60 s without a byte is a time-out, at most 5 redirects on the probe and
// only to the same scheme, host and port. A cancel ends the requests at once; the data received in
// order is written and flushed, and the partial file stays for the next call. A body or chunk shorter
// than announced fails (HttpError), after what arrived in order is written; a file larger than the
// caller's `max_bytes` fails (TooLarge) without more being fetched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <async/cancel.hpp>
#include <async/task.hpp>
#include <http/http.hpp>

namespace file {

struct FileDownloadError {
  enum class Kind { HttpError, FileIOError, Cancelled, OtherError, TooLarge };
  Kind kind = Kind::OtherError;
  http::Error http;        // HttpError
  std::error_code io;      // FileIOError
  std::string message;     // OtherError
  std::uint64_t most = 0;  // TooLarge: the bytes the file may hold

  static FileDownloadError from_http(http::Error error) { return {Kind::HttpError, std::move(error), {}, {}}; }
  static FileDownloadError from_io(std::error_code error) { return {Kind::FileIOError, {}, error, {}}; }
  static FileDownloadError cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
  static FileDownloadError other(std::string message) { return {Kind::OtherError, {}, {}, std::move(message)}; }
  static FileDownloadError too_large(std::uint64_t most) { return {Kind::TooLarge, {}, {}, {}, most}; }

  // The HTTP client's text; "Error while reading file: <error>"; "Download cancelled";
  // "Other error: <message>"; "The download is larger than the expected <most> bytes".
  std::string to_string() const;
};

struct FileDownloadProgress {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::uint64_t downloaded = 0;  // Progress: every byte that will be in the file, earlier ones too
  std::uint64_t total = 0;       // Progress: the expected final size (downloaded when unknown)
  bool operator==(const FileDownloadProgress&) const = default;
};

// Called on the transfer's threads, never two calls at once.
using ProgressCallback = std::function<void(const FileDownloadProgress&)>;

struct DownloadOptions {
  std::optional<std::string> ca_file;  // trusted CAs instead of the system's (tests)
  // The most bytes the file may hold: a resource announced larger fails before anything is fetched,
  // and a body that runs past it fails as soon as it does (TooLarge; what was written stays for the
  // caller, as on any failure).
  std::optional<std::uint64_t> max_bytes;
};

async::Task<std::expected<void, FileDownloadError>> download_file(std::string url, std::filesystem::path destination,
                                                                  ProgressCallback progress,
                                                                  std::optional<async::CancelToken> cancel,
                                                                  DownloadOptions options = {});

// The file's length.
std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path);
// Whether the last min(size, 512) bytes of a file of `size` bytes can be read; an empty file cannot.
bool file_tail_readable(const std::filesystem::path& path, std::uint64_t size);

// "404 Not Found": the code and its standard reason phrase ("<unknown status code>" without one).
std::string status_text(long status);

}  // namespace file
