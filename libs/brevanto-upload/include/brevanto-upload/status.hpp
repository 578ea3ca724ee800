#pragma once
// The uploader's state as the front end sees it: the reply of the `status` and `enroll` commands.
#include <json/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace brevanto_upload {

struct Status {
  bool enrolled = false;                // a configuration exists
  std::optional<std::string> org_name;  // null when not enrolled
  std::optional<std::string> user_name;
  bool blocked = false;                 // the backend rejected this device
  std::uint64_t pending_files = 0;      // files waiting as of the last scan, less those uploaded since
  std::uint64_t pending_bytes = 0;
  std::optional<std::uint64_t> oldest_pending_unix_ms;
  std::optional<std::string> uploading;  // the file being uploaded now
  std::optional<std::string> last_error;  // the error that ended the last failed pass
  std::optional<std::uint64_t> last_upload_unix_ms;
  bool operator==(const Status&) const = default;
};
constexpr auto json_schema(json::tag<Status>) {
  return json::record<Status>(
      "Status", json::field("enrolled", &Status::enrolled), json::field("org_name", &Status::org_name),
      json::field("user_name", &Status::user_name), json::field("blocked", &Status::blocked),
      json::field("pending_files", &Status::pending_files), json::field("pending_bytes", &Status::pending_bytes),
      json::field("oldest_pending_unix_ms", &Status::oldest_pending_unix_ms),
      json::field("uploading", &Status::uploading), json::field("last_error", &Status::last_error),
      json::field("last_upload_unix_ms", &Status::last_upload_unix_ms));
}

}  // namespace brevanto_upload
