#pragma once
// How both transports answer a request for a file of the asset scope: the file opened without
// following a link in its last component, its Content-Type by extension, and one byte range (media
// elements seek by range).
#include "host/asset_scope.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The longest range one answer carries; a media element asks again for the rest.
inline constexpr std::uint64_t kMaxAssetRange = 4 * 1024 * 1024;

struct AssetFileAnswer {
  int status = 200;         // 200, 206, 404 or 416
  int fd = -1;              // 200: the open file, to be sent whole and closed by the taker
  std::uint64_t size = 0;   // the file's size
  ByteRange range;          // 206: what `body` holds
  std::string body;         // 206: the range's bytes
  std::string_view mime;
};

// `decoded_path` is the file's absolute path as the URL names it. A path not in the scope, or a file
// that is gone or is no longer a regular file, answers 404.
AssetFileAnswer answer_asset_file(const AssetScope* scope, std::string_view decoded_path,
                                  std::optional<std::string_view> range_header);

}  // namespace host
