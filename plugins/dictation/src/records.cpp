#include "dictation-plugin/records.hpp"

#include <cmath>

#include <host/args.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace dictation {
std::expected<std::optional<PreviewConfig>, std::string> read_preview_config(const nlohmann::json* preview) {
  if (preview == nullptr || preview->is_null()) return std::optional<PreviewConfig>{};
  auto config = json::from_value<PreviewConfig>(*preview);
  if (!config) return std::unexpected(host::without_argument_values(config.error().to_string()));
  return std::optional<PreviewConfig>(std::move(*config));
}

std::string write_recording_update(const RecordingUpdate& update) { return json::to_text(update); }

}  // namespace dictation
