// OpenRouter's file transcription request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tessarin-client/adapter/compatible_batch.hpp"
#include "tessarin-client/adapter/openrouter_batch.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::openrouter_batch {

using namespace tessarin_interface;

namespace {

// The whole file, or the system's text for why it cannot be read.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
  const auto failure = [] { return std::unexpected(std::generic_category().message(errno)); };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure();
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return failure();
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure();
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

async::Task<std::expected<BatchResponse, SttClientError>> openrouter_transcribe_file(std::string api_base,
                                                                                     std::string api_key,
                                                                                     ListenParams params,
                                                                                     std::filesystem::path file) {
  const std::string model = compatible_batch::resolve_batch_model(params.model, kDefaultModel);
  const auto options = openrouter_provider_options(model, params);
  if (!options) {
    auto request = compatible_batch::compatible_batch_transcribe(std::move(api_base), std::move(api_key),
                                                                 std::move(params), std::move(file),
                                                                 compatible_batch::kOpenRouter);
    co_return co_await std::move(request);
  }

  std::optional<std::expected<std::string, std::string>> read;
  try {
    auto job = [&file] { return read_whole_file(file); };
    auto reading = async::run_blocking(std::move(job));
    read = co_await std::move(reading);
  } catch (...) {
  }
  if (!read) co_return std::unexpected(audio_processing_error("background task failed"));
  if (!*read) co_return std::unexpected(audio_processing_error(std::move(read->error())));
  const std::string format = openrouter_audio_format(file);
  std::string body = openrouter_json_body(model, base64_encode(**read), format, *options, params);
  read.reset();

  auto url = batch_url(api_base, compatible_batch::default_api_base(compatible_batch::kOpenRouter), "audio/transcriptions", "invalid_default_openrouter_api_base");
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  compatible_batch::add_openrouter_headers(request);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  auto reply = compatible_batch::send_compatible_request(std::move(request), "openrouter");
  co_return co_await std::move(reply);
}

}  // namespace tessarin_client::openrouter_batch
