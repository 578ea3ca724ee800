#include "dictation-plugin/records.hpp"

#include <cmath>

#include <json/read.hpp>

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

std::string write_recording_update(const RecordingUpdate& update) {
  nlohmann::ordered_json message;
  if (const auto* level = std::get_if<AmplitudeUpdate>(&update)) {
    message["type"] = "amplitude";
    message["amplitude"] = std::isfinite(level->amplitude) ? nlohmann::ordered_json(level->amplitude) : nullptr;
  } else if (const auto* transcript = std::get_if<TranscriptUpdate>(&update)) {
    message["type"] = "transcript";
    message["text"] = transcript->text;
    message["partial"] = transcript->partial;
  } else {
    message["type"] = "previewUnavailable";
  }
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace dictation
