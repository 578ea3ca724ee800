#pragma once
// A recording read whole for a request that carries it inline: its size checked on the file's
// metadata before any byte is read, both steps on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "tessarin-client/error.hpp"

namespace tessarin_client {

// The file's bytes; AudioProcessing with the system's text when it cannot be inspected or read,
// with `refusal` when it is larger than `limit` bytes (nothing read), "background task failed" when
// a file task does not complete.
async::Task<std::expected<std::string, SttClientError>> read_inline_audio(std::filesystem::path file,
                                                                          std::uint64_t limit,
                                                                          std::string refusal);

}  // namespace tessarin_client
