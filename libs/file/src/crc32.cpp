#include "file/crc32.hpp"

#include <zlib.h>

#include <algorithm>

#include "file_chunks.hpp"

namespace file {

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  uLong value = crc;
  while (!bytes.empty()) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), piece);
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint32_t, std::error_code> compute_file_crc32(const std::filesystem::path& path) {
  std::uint32_t crc = 0;
  if (auto error = read_file_chunks(path, [&](std::string_view piece) { crc = crc32_of(piece, crc); }))
    return std::unexpected(error);
  return crc;
}

}  // namespace file
