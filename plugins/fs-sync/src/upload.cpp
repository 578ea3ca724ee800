#include "fs-sync-plugin/upload.hpp"

#include <base/utf8.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace fs_sync_plugin {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

constexpr std::array<std::string_view, 8> kNamedExtensions = {"wav", "mp3", "ogg", "mp4", "m4a", "aac", "flac", "webm"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMediaTypes{{
    {"audio/wav", "wav"},       {"audio/wave", "wav"},         {"audio/x-wav", "wav"},
    {"audio/vnd.wave", "wav"},  {"audio/mp3", "mp3"},          {"audio/mpeg", "mp3"},
    {"audio/ogg", "ogg"},       {"audio/mp4", "m4a"},          {"audio/m4a", "m4a"},
    {"audio/x-m4a", "m4a"},     {"video/mp4", "m4a"},          {"audio/quicktime", "m4a"},
    {"video/quicktime", "m4a"}, {"audio/x-quicktime", "m4a"},  {"audio/aac", "aac"},
    {"audio/x-aac", "aac"},     {"audio/flac", "flac"},        {"audio/x-flac", "flac"},
    {"audio/webm", "webm"},
}};

std::optional<std::string> name_extension(std::string_view filename) {
  const auto name = filename.substr(filename.find_last_of('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return std::nullopt;
  auto lower = ascii_lower(extension);
  if (lower == "qta") return std::string("m4a");
  if (std::ranges::find(kNamedExtensions, lower) != kNamedExtensions.end()) return lower;
  return std::nullopt;
}

}  // namespace

std::string upload_extension(std::string_view filename, const std::optional<std::string>& content_type) {
  if (auto named = name_extension(filename)) return *named;
  if (!content_type) return "mp3";
  std::string_view type = *content_type;
  type = type.substr(0, type.find(';'));
  const auto media = ascii_lower(base::trim_unicode_white_space(type));
  for (const auto& [known, extension] : kMediaTypes)
    if (known == media) return std::string(extension);
  return "mp3";
}

std::filesystem::path upload_temp_path(const std::filesystem::path& session_dir, std::string_view filename,
                                       const std::optional<std::string>& content_type) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return session_dir / ("audio-upload-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + "." +
                        upload_extension(filename, content_type));
}

}  // namespace fs_sync_plugin
