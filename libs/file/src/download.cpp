#include "file/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <boost/url.hpp>

#include <base/log.hpp>

#include "transfer.hpp"

namespace file {

namespace detail {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_success(long status) { return status >= 200 && status <= 299; }

// Only visible ASCII and tab count as a header value.
bool is_visible_text(std::string_view value) {
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// The URL in its normalised form, or the builder error for a text that is no http(s) URL with a host.
std::expected<std::string, http::Error> parse_download_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(http::Error{http::Error::Kind::invalid_request, "not a URL: " + std::string(text)});
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  url.normalize_authority();
  if (url.scheme() != "http" && url.scheme() != "https") {
    return std::unexpected(http::Error{http::Error::Kind::invalid_request, "not an http or https URL: " + std::string(text)});
  }
  if (!url.has_authority() || url.host().empty()) {
    return std::unexpected(http::Error{http::Error::Kind::invalid_request, "URL without a host: " + std::string(text)});
  }
  if (url.path().empty()) url.set_path("/");
  return std::string(url.buffer());
}

// A redirect target the probe follows: the same host and port, never from https to http.
std::optional<std::string> redirect_target(const std::string& from, std::string_view location) {
  auto base = boost::urls::parse_uri(from);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base || !reference) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*base, *reference, target)) return std::nullopt;
  auto normalised = parse_download_url(target.buffer());
  if (!normalised) return std::nullopt;
  const boost::urls::url_view next(*normalised);
  if (next.host() != base->host() || next.port_number() != base->port_number()) return std::nullopt;
  if (base->scheme() == "https" && next.scheme() != "https") return std::nullopt;
  if (next.scheme() != base->scheme() && next.port().empty()) return std::nullopt;  // another default port
  return *normalised;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

constexpr int kMaxRedirects = 5;

}  // namespace

http::Request download_request(http::Method method, const std::string& url, std::string range,
                               const std::optional<async::CancelToken>& cancel, const DownloadOptions& options,
                               std::uint64_t max_bytes) {
  http::Request request{.method = method, .url = url};
  if (!range.empty()) request.headers.push_back({"Range", std::move(range)});
  request.limits.connect_timeout = std::chrono::seconds(10);
  request.limits.idle_timeout = std::chrono::seconds(60);
  request.limits.max_response_bytes = static_cast<std::size_t>(max_bytes);
  request.ca_file = options.ca_file;
  request.cancel = cancel;
  return request;
}

std::optional<std::uint64_t> header_content_length(const http::ResponseHead& head) {
  auto value = head.header("content-length");
  if (!value || !is_visible_text(*value)) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (out > (UINT64_MAX - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

http::Error short_body_error(std::uint64_t received, std::uint64_t announced) {
  return {http::Error::Kind::transport,
          "body shorter than announced: " + std::to_string(received) + " of " + std::to_string(announced) + " bytes"};
}

void log_info(std::string_view event, std::string message) { base::log::info("file", event, {{"message", message}}); }
void log_warn(std::string_view event, std::string message) { base::log::warn("file", event, {{"message", message}}); }

std::expected<OpenFile, std::error_code> OpenFile::existing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd);
}

std::expected<OpenFile, std::error_code> OpenFile::fresh(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> OpenFile::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::error_code> OpenFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

namespace {

constexpr std::size_t kWriteBuffer = 1024 * 1024;

// One single-stream attempt; its callbacks run on the transfer's thread, the rest after it ends.
struct StreamAttempt {
  const std::filesystem::path& destination;
  ProgressHolder& progress;
  const std::optional<async::CancelToken>& cancel;
  std::uint64_t offset = 0;
  std::uint64_t max_bytes = UINT64_MAX;

  long status = 0;
  bool restart = false;    // the server ignored the range
  bool cancelled = false;  // seen between pieces
  bool too_large = false;  // the file would pass max_bytes
  std::error_code io;
  std::optional<OpenFile> file;
  std::string buffer;
  std::uint64_t written = 0;  // bytes in the file
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> announced;

  bool on_head(const http::ResponseHead& head) {
    status = head.status;
    if (!is_success(status)) return false;
    if (status != 206 && offset > 0) {
      restart = true;
      return false;
    }
    announced = header_content_length(head);
    if (announced && *announced > max_bytes - offset) {
      too_large = true;
      return false;
    }
    if (announced) total = *announced + offset;
    auto opened = offset > 0 ? OpenFile::existing(destination) : OpenFile::fresh(destination);
    if (!opened) {
      io = opened.error();
      return false;
    }
    file = std::move(*opened);
    written = downloaded = offset;
    progress.emit({FileDownloadProgress::Kind::Started});
    buffer.reserve(kWriteBuffer);
    return true;
  }

  bool on_chunk(std::string_view piece) {
    if (cancel && cancel->is_cancelled()) {
      cancelled = true;
      return false;
    }
    if (piece.size() > max_bytes - downloaded) {
      too_large = true;
      return false;
    }
    buffer.append(piece);
    if (buffer.size() >= kWriteBuffer && !write_out()) return false;
    downloaded += piece.size();
    progress.emit({FileDownloadProgress::Kind::Progress, downloaded, total.value_or(downloaded)});
    return true;
  }

  bool write_out() {
    if (buffer.empty()) return true;
    if (auto done = file->write_at(written, buffer); !done) {
      io = done.error();
      return false;
    }
    written += buffer.size();
    buffer.clear();
    return true;
  }

  // Writes what is buffered and flushes the file to disk.
  bool flush() { return write_out() && sync(); }
  bool sync() {
    if (auto done = file->sync(); !done) {
      io = done.error();
      return false;
    }
    return true;
  }
};

std::string cancelled_message(const std::filesystem::path& destination) {
  return "Download cancelled, partial file saved at: " + destination.string();
}

}  // namespace

async::Task<std::expected<void, FileDownloadError>> download_file_single(const std::string& url,
                                                                         const std::filesystem::path& destination,
                                                                         ProgressHolder& progress,
                                                                         const std::optional<async::CancelToken>& cancel,
                                                                         const DownloadOptions& options) {
  const std::uint64_t max_bytes = options.max_bytes.value_or(UINT64_MAX);
  std::uint64_t offset = 0;
  std::error_code ec;
  if (std::filesystem::exists(destination, ec)) {
    auto size = file::file_size(destination);
    if (!size) co_return std::unexpected(FileDownloadError::from_io(size.error()));
    if (*size <= max_bytes && file_tail_readable(destination, *size)) {
      offset = *size;
    } else if (auto removed = remove_file(destination); !removed) {
      co_return std::unexpected(FileDownloadError::from_io(removed.error()));
    }
  }

  for (;;) {
    StreamAttempt attempt{destination, progress, cancel, offset, max_bytes};
    const std::string range = offset > 0 ? "bytes=" + std::to_string(offset) + "-" : std::string();
    auto request = download_request(http::Method::get, url, range, cancel, options, UINT64_MAX);
    http::StreamHandlers handlers{
        .on_head = [&attempt](const http::ResponseHead& head) { return attempt.on_head(head); },
        .on_chunk = [&attempt](std::string_view piece) { return attempt.on_chunk(piece); }};
    auto reply = co_await http::send_streaming(std::move(request), std::move(handlers));

    if (attempt.restart) {
      log_info("resume_unsupported", "Server doesn't support resume, starting fresh download");
      (void)remove_file(destination);
      offset = 0;
      continue;
    }
    if (attempt.status != 0 && !is_success(attempt.status)) {
      co_return std::unexpected(
          FileDownloadError::other("Download failed with status " + status_text(attempt.status) + ": " + url));
    }
    if (attempt.io) co_return std::unexpected(FileDownloadError::from_io(attempt.io));
    if (attempt.too_large) {
      if (attempt.file) (void)attempt.flush();
      co_return std::unexpected(FileDownloadError::too_large(max_bytes));
    }
    const bool cancelled = attempt.cancelled || (cancel && cancel->is_cancelled());
    if (!attempt.file) {
      if (cancelled) co_return std::unexpected(FileDownloadError::cancelled());
      co_return std::unexpected(FileDownloadError::from_http(reply ? http::Error{} : reply.error()));
    }
    if (!attempt.flush()) co_return std::unexpected(FileDownloadError::from_io(attempt.io));
    if (cancelled) {
      log_info("download_cancelled", cancelled_message(destination));
      co_return std::unexpected(FileDownloadError::cancelled());
    }
    if (!reply) co_return std::unexpected(FileDownloadError::from_http(reply.error()));
    if (attempt.announced && attempt.downloaded - offset != *attempt.announced) {
      co_return std::unexpected(FileDownloadError::from_http(short_body_error(attempt.downloaded - offset, *attempt.announced)));
    }
    progress.emit({FileDownloadProgress::Kind::Finished});
    co_return std::expected<void, FileDownloadError>{};
  }
}

}  // namespace detail

std::string FileDownloadError::to_string() const {
  switch (kind) {
    case Kind::HttpError:
      return http.to_string();
    case Kind::FileIOError:
      return "Error while reading file: " + io.message();
    case Kind::Cancelled:
      return "Download cancelled";
    case Kind::OtherError:
      return "Other error: " + message;
    case Kind::TooLarge:
      return "The download is larger than the expected " + std::to_string(most) + " bytes";
  }
  return {};
}

std::string status_text(long status) {
  // Beast's table, less the two codes of one server's own (499, 599) that no standard registers.
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (status < 100 || status > 999 || status == 499 || status == 599 || reason == "<unknown-status>") {
    reason = "<unknown status code>";
  }
  return std::to_string(status) + " " + std::string(reason);
}

std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  return static_cast<std::uint64_t>(size);
}

bool file_tail_readable(const std::filesystem::path& path, std::uint64_t size) {
  if (size == 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::uint64_t length = std::min<std::uint64_t>(size, 512);
  char tail[512];
  std::uint64_t got = 0;
  bool readable = true;
  while (got < length) {
    const auto n = ::pread(fd, tail + got, length - got, static_cast<off_t>(size - length + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      readable = false;
      break;
    }
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return readable;
}

async::Task<std::expected<void, FileDownloadError>> download_file(std::string url, std::filesystem::path destination,
                                                                  ProgressCallback progress,
                                                                  std::optional<async::CancelToken> cancel,
                                                                  DownloadOptions options) {
  auto parsed = detail::parse_download_url(url);
  if (!parsed) co_return std::unexpected(FileDownloadError::from_http(parsed.error()));
  std::string current = std::move(*parsed);
  auto holder = std::make_shared<detail::ProgressHolder>(std::move(progress));
  struct CloseProgress {
    detail::ProgressHolder& holder;
    ~CloseProgress() { holder.close(); }
  } close_progress{*holder};

  if (destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) co_return std::unexpected(FileDownloadError::from_io(ec));
  }

  // The probe, following redirects on the same host only.
  http::Response head;
  for (int hop = 0;; ++hop) {
    auto request = detail::download_request(http::Method::head, current, {}, cancel, options, 0);
    auto reply = co_await http::send(std::move(request));
    if (!reply) {
      if (cancel && cancel->is_cancelled()) co_return std::unexpected(FileDownloadError::cancelled());
      co_return std::unexpected(FileDownloadError::from_http(reply.error()));
    }
    head = std::move(*reply);
    const auto location = head.header("location");
    if (!detail::is_redirect(head.status) || !location || hop == detail::kMaxRedirects) break;
    auto next = detail::redirect_target(current, *location);
    if (!next) break;
    current = std::move(*next);
  }
  if (!detail::is_success(head.status)) {
    co_return std::unexpected(FileDownloadError::other("Resource not found or inaccessible (status " +
                                                       status_text(head.status) + "): " + current));
  }

  const auto length = detail::header_content_length(head);
  if (length && options.max_bytes && *length > *options.max_bytes) {
    co_return std::unexpected(FileDownloadError::too_large(*options.max_bytes));
  }
  const auto ranges = head.header("accept-ranges");
  const bool byte_ranges = ranges && detail::is_visible_text(*ranges) && *ranges == "bytes";
  if (byte_ranges && length && *length > detail::kRangedThreshold) {
    co_return co_await detail::download_file_ranged(current, destination, holder, cancel, *length, options);
  }
  co_return co_await detail::download_file_single(current, destination, *holder, cancel, options);
}

}  // namespace file
