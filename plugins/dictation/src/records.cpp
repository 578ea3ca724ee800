#include "dictation-plugin/records.hpp"

#include <cmath>

#include <json/read.hpp>
#include <json/write.hpp>

namespace dictation {
namespace {

// The reader names a string it found in a wrong place by its value ("invalid type: string \"...\",
// expected ..."); a misplaced credential must not reach the front end or a log that way.
std::string without_found_string(std::string text) {
  constexpr std::string_view kFound = "invalid type: string \"";
  const auto begin = text.find(kFound);
  if (begin == std::string::npos) return text;
  const auto end = text.rfind("\", expected ");
  if (end == std::string::npos || end < begin + kFound.size() - 1) return text;
  text.erase(begin + kFound.size() - 2, end + 1 - (begin + kFound.size() - 2));
  return text;
}

}  // namespace

std::expected<std::optional<PreviewConfig>, std::string> read_preview_config(const nlohmann::json* preview) {
  if (preview == nullptr || preview->is_null()) return std::optional<PreviewConfig>{};
  auto config = json::from_value<PreviewConfig>(*preview);
  if (!config) return std::unexpected(without_found_string(config.error().to_string()));
  return std::optional<PreviewConfig>(std::move(*config));
}

std::string write_recording_update(const RecordingUpdate& update) { return json::to_text(update); }

}  // namespace dictation
