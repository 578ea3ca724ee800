#include "model-downloader/download_task.hpp"

namespace model_downloader {

namespace fs = std::filesystem;

std::optional<std::string> download_error_message(const file::FileDownloadError& error) {
  using Kind = file::FileDownloadError::Kind;
  if (error.kind == Kind::Cancelled) return std::nullopt;
  detail::log_task_error("model_download_error", {{"error", error.to_string()}});
  switch (error.kind) {
    case Kind::HttpError:
      if (error.http.kind == http::Error::Kind::timeout) {
        return "Download timed out. Please check your internet connection and try again.";
      }
      if (error.http.kind == http::Error::Kind::connect) {
        return "Could not connect to the download server. Please check your internet connection.";
      }
      return "Network error: " + error.http.to_string();
    case Kind::FileIOError:
      return "File system error: " + error.io.message();
    case Kind::TooLarge:
      return "Download stopped: the file is larger than the expected " + std::to_string(error.most) + " bytes.";
    case Kind::OtherError:
    case Kind::Cancelled:
      break;
  }
  return error.to_string();
}

fs::path download_temp_path(const fs::path& destination, std::uint64_t id) {
  const std::string suffix = ".part-" + std::to_string(id);
  if (!destination.has_filename()) return destination / ("download" + suffix);
  fs::path out = destination;
  out.replace_filename(destination.filename().string() + suffix);
  return out;
}

void remove_stale_partial_files(const fs::path& destination, const fs::path& keep) {
  const auto prefix = destination.filename().string() + ".part-";
  std::error_code ec;
  for (fs::directory_iterator it(destination.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(prefix) && it->path() != keep) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

namespace detail {

void log_task_error(std::string_view event, std::initializer_list<base::log::Field> fields) {
  base::log::error(kTaskTarget, event, fields);
}

std::error_code promote(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec == std::errc::file_exists) {
    std::error_code ignored;
    fs::remove(to, ignored);
    ec.clear();
    fs::rename(from, to, ec);
  }
  return ec;
}

}  // namespace detail

}  // namespace model_downloader
