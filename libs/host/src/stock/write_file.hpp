#pragma once
// The stock plugins' file writes: an atomic replace (storage::write_file_atomic), its error given as
// the framework's error with the target path.
#include "host/error.hpp"

#include <storage/atomic_write.hpp>

#include <expected>
#include <filesystem>
#include <string_view>

namespace host::stock {

inline std::expected<void, Error> write_file(const std::filesystem::path& path, std::string_view content) {
  auto written = storage::write_file_atomic(path, content);
  if (!written) return std::unexpected(Error("failed to write " + path.string() + ": " + written.error().to_string()));
  return {};
}

}  // namespace host::stock
