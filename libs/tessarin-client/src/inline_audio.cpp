#include "tessarin-client/inline_audio.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tessarin-client/batch_http.hpp"

namespace tessarin_client {

namespace {

std::expected<std::uint64_t, std::string> file_size_of(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::unexpected(error.message());
  return static_cast<std::uint64_t>(size);
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("read failed"));
  return bytes;
}

}  // namespace

async::Task<std::expected<std::string, SttClientError>> read_inline_audio(std::filesystem::path file,
                                                                          std::uint64_t limit, std::string refusal) {
  auto size_task = async::spawn_blocking([file] { return file_size_of(file); });
  auto size = co_await size_task.join();
  if (!size) co_return std::unexpected(audio_processing_error("background task failed"));
  if (!*size) co_return std::unexpected(audio_processing_error(size->error()));
  if (**size > limit) co_return std::unexpected(audio_processing_error(std::move(refusal)));
  auto read_task = async::spawn_blocking([file] { return read_whole_file(file); });
  auto bytes = co_await read_task.join();
  if (!bytes) co_return std::unexpected(audio_processing_error("background task failed"));
  if (!*bytes) co_return std::unexpected(audio_processing_error(bytes->error()));
  co_return std::move(**bytes);
}

}  // namespace tessarin_client
