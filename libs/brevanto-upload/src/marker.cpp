#include "brevanto-upload/marker.hpp"

#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

namespace brevanto_upload {

Marker load_upload_marker(const std::filesystem::path& session_dir) {
  auto text = storage::read_text_file(session_dir / kMarkerName);
  if (!text || !*text) return {};
  auto marker = json::from_text<Marker>(**text);
  if (!marker) return {};
  return std::move(*marker);
}

std::expected<void, storage::IoError> save_upload_marker(const std::filesystem::path& session_dir,
                                                         const Marker& marker) {
  return storage::write_file_atomic(session_dir / kMarkerName, json::to_text(marker, {.pretty = true}),
                                    {.create_parents = false});
}

}  // namespace brevanto_upload
