#pragma once
// Reads a whole file in 64 KiB pieces, for the checksums.
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace file {

// Hands each piece of the file to `each`, in order; the error of the open or of a read, else none.
std::error_code read_file_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& each);

}  // namespace file
