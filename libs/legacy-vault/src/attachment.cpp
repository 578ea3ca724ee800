// A file in a session's attachments folder: one row, its bytes never read as text.
#include <algorithm>
#include <array>
#include <utility>

#include <base/utf8.hpp>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {

std::string_view legacy_attachment_content_type(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {"md", "text/markdown"}, {"txt", "text/plain"}, {"json", "application/json"}, {"pdf", "application/pdf"},
      {"webp", "image/webp"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webm", "audio/webm"}, {"wav", "audio/wav"}, {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"}, {"aac", "audio/aac"},
  }};
  constexpr std::string_view fallback = "application/octet-stream";
  const auto slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fallback;
  std::string extension(file_name.substr(dot + 1));
  if (!base::is_valid_utf8(extension)) return fallback;
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ext, type] : types) {
    if (ext == extension) return type;
  }
  return fallback;
}

std::expected<LegacySourceRows, std::string> read_legacy_attachment(const std::filesystem::path& root,
                                                                    const LegacySource& source,
                                                                    std::string_view bytes,
                                                                    std::string_view source_sha256) {
  std::vector<std::string_view> parts;
  std::string_view rest = source.source_path;
  for (;;) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const auto found = std::find(parts.begin(), parts.end(), "attachments");
  if (found == parts.end()) return std::unexpected(std::string("attachment path has no attachments directory"));
  if (found - parts.begin() < 2) return std::unexpected(std::string("attachment path has no session directory"));
  const std::string session_id(*(found - 1));
  auto file_name = legacy_file_name(source.path);
  if (file_name.empty()) return std::unexpected(std::string("attachment filename is not valid UTF-8"));

  SessionAttachment row;
  row.relative_path = legacy_relative_source_path(root, source.path);
  row.id = legacy_text_sha256(session_id + ":attachment:" + row.relative_path);
  row.session_id = session_id;
  row.content_type = std::string(legacy_attachment_content_type(file_name));
  row.filename = file_name;
  row.size_bytes = static_cast<std::int64_t>(bytes.size());
  row.sha256 = std::string(source_sha256);
  row.source_id = std::move(file_name);
  LegacySourceRows out;
  out.rows.emplace_back(std::move(row));
  return out;
}

}  // namespace legacy_vault
