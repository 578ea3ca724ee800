#pragma once
// The upload marker ".brevanto-uploads.json" of a session directory: which of its files reached the
// team backend, with the size and modification time they had then. A file whose size or time has
// changed since is uploaded again.
#include <storage/io_error.hpp>

#include <json/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace brevanto_upload {

inline constexpr std::string_view kMarkerName = ".brevanto-uploads.json";

struct Uploaded {
  std::uint64_t size = 0;
  std::uint64_t modified_unix_ms = 0;
  std::string content_md5;  // base64 of the MD5 digest, as sent to "/presign"
  std::uint64_t uploaded_unix_ms = 0;
  bool operator==(const Uploaded&) const = default;
};
constexpr auto json_schema(json::tag<Uploaded>) {
  return json::record<Uploaded>("Uploaded", json::field("size", &Uploaded::size),
                                json::field("modified_unix_ms", &Uploaded::modified_unix_ms),
                                json::field("content_md5", &Uploaded::content_md5),
                                json::field("uploaded_unix_ms", &Uploaded::uploaded_unix_ms));
}

struct Marker {
  std::map<std::string, Uploaded> files;  // by bare file name; a repeated key keeps the later entry
  bool operator==(const Marker&) const = default;
};
constexpr auto json_schema(json::tag<Marker>) {
  return json::record<Marker>("Marker", json::field("files", &Marker::files));
}

// The directory's marker; an empty one when the file is missing, unreadable or not a valid marker.
Marker load_upload_marker(const std::filesystem::path& session_dir);

// Writes the marker (two-space indent) through a temporary sibling and a rename. The directory is
// not created: saving into one that is gone fails.
std::expected<void, storage::IoError> save_upload_marker(const std::filesystem::path& session_dir,
                                                         const Marker& marker);

}  // namespace brevanto_upload
