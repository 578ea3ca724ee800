#include "http/checked.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/utf8.hpp"

namespace http {

std::string bounded_body_text(std::string_view bytes, bool truncated) {
  std::string text = base::to_valid_utf8(bytes.substr(0, kErrorBodyLimit));
  if (truncated || bytes.size() > kErrorBodyLimit) text += "\n[response body truncated]";
  return text;
}

std::string CheckedReply::error_text() const { return bounded_body_text(body, truncated); }

async::Task<std::expected<CheckedReply, CheckedError>> send_checked(Request request, std::size_t success_limit) {
  // The handlers run on the transfer's thread; the awaiting task reads the reply only after it ends.
  auto reply = std::make_shared<CheckedReply>();
  auto head_seen = std::make_shared<bool>(false);
  auto too_large = std::make_shared<bool>(false);
  request.limits.max_response_bytes = std::max(success_limit, kErrorBodyLimit) + 1;
  StreamHandlers handlers;
  handlers.on_head = [reply, head_seen](const ResponseHead& head) {
    *head_seen = true;
    reply->status = head.status;
    reply->headers = head.headers;
    return true;
  };
  handlers.on_chunk = [reply, too_large, success_limit](std::string_view chunk) {
    if (!reply->success()) {
      const std::size_t room = kErrorBodyLimit - reply->body.size();
      reply->body.append(chunk.substr(0, room));
      if (chunk.size() > room) {
        reply->truncated = true;
        return false;  // enough for the message
      }
      return true;
    }
    if (reply->body.size() + chunk.size() > success_limit) {
      *too_large = true;
      return false;
    }
    reply->body.append(chunk);
    return true;
  };
  auto outcome = co_await send_streaming(std::move(request), std::move(handlers));
  if (!outcome) {
    if (outcome.error().kind == Error::Kind::stopped && reply->truncated) co_return std::move(*reply);
    if (*too_large) {
      co_return std::unexpected(CheckedError{
          Error{Error::Kind::too_large, "the reply body is larger than " + std::to_string(success_limit) + " bytes"},
          true});
    }
    co_return std::unexpected(CheckedError{std::move(outcome.error()), *head_seen});
  }
  co_return std::move(*reply);
}

std::expected<FileBody, FileBodyError> open_file_body(const std::filesystem::path& path, std::size_t piece) {
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*file) return std::unexpected(FileBodyError{FileBodyFailure::open, std::strerror(errno)});
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(FileBodyError{FileBodyFailure::inspect, ec.message()});
  BodySource source = [file, piece](char* buffer, std::size_t capacity) -> std::size_t {
    file->read(buffer, static_cast<std::streamsize>(std::min<std::size_t>(capacity, piece)));
    return static_cast<std::size_t>(file->gcount());
  };
  return FileBody{std::move(source), size};
}

std::expected<FileBody, FileBodyError> open_growing_file_body(const std::filesystem::path& path, GrowthWait wait) {
  auto file = std::make_shared<std::ifstream>();
  auto sent = std::make_shared<std::uint64_t>(0);
  BodySource source = [path, file, sent, wait = std::move(wait)](char* buffer, std::size_t capacity) -> std::size_t {
    const auto growth = wait(*sent);
    if (growth.state == FileGrowth::State::failed) return kAbortBody;
    if (growth.bytes <= *sent) return 0;  // complete, and all of it sent
    // Opened once there are bytes: the writer may create the file after the request starts.
    if (!file->is_open()) {
      file->open(path, std::ios::binary);
      if (!*file) return kAbortBody;
    }
    const auto n = std::min<std::uint64_t>({capacity, 4096, growth.bytes - *sent});
    file->clear();  // a read that met the end of the file so far
    file->read(buffer, static_cast<std::streamsize>(n));
    const auto got = static_cast<std::size_t>(file->gcount());
    if (got == 0) return kAbortBody;  // the file is shorter than its writer said
    *sent += got;
    return got;
  };
  return FileBody{std::move(source), 0, false};
}

std::string_view mime_type_for_path(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension.empty() || !base::is_valid_utf8(extension)) return "application/octet-stream";
  const std::string_view ext = std::string_view(extension).substr(1);
  if (ext == "webm") return "audio/webm";
  if (ext == "flac") return "audio/flac";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "mp4" || ext == "m4a") return "audio/mp4";
  if (ext == "wav") return "audio/wav";
  if (ext == "ogg") return "audio/ogg";
  return "application/octet-stream";
}

}  // namespace http
