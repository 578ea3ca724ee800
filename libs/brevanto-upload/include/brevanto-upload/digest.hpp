#pragma once
// The content digest of a file the uploader sends: the base64 (standard alphabet, padded: 24
// characters ending in "==") of its MD5, the form of an HTTP Content-MD5 value. The file is read in
// reads of up to 1 MiB, so memory stays flat whatever its size. Blocking: for the blocking pool.
#include <storage/io_error.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace brevanto_upload {

std::expected<std::string, storage::IoError> file_content_md5(const std::filesystem::path& path);

}  // namespace brevanto_upload
