#include "fs-sync-core/layout.hpp"

#include <system_error>
#include <vector>

#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <fmt/format.h>

#include "path_checks.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

// Whether anything, a dangling link included, stands at `path`.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

VaultResult<std::optional<fs::path>> search(const fs::path& dir, std::string_view session_id) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (is_not_found(ec)) return std::optional<fs::path>();
    return std::unexpected(VaultError::io(ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(VaultError::io(ec));
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);  // a link to a directory is not followed
    if (status_ec || !fs::is_directory(status)) continue;
    const std::string name = it->path().filename().native();
    if (!base::is_valid_utf8(name)) continue;
    if (name == session_id) return std::optional<fs::path>(it->path());
    if (base::is_uuid_text(name)) continue;  // another session's directory
    auto found = search(it->path(), session_id);
    if (!found || *found) return found;
  }
  if (ec) return std::unexpected(VaultError::io(ec));
  return std::optional<fs::path>();
}

}  // namespace

fs::path vault_sessions_dir(const fs::path& vault_base) { return vault_base / "sessions"; }

VaultResult<std::string> normalize_folder_path(std::string_view folder_path) {
  std::string text(folder_path);
  for (char& c : text)
    if (c == '\\') c = '/';
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (text.starts_with('/') || drive) return std::unexpected(VaultError::path(path_code::folder_path_absolute_not_allowed));
  const auto first = text.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  text = text.substr(first, text.find_last_not_of('/') - first + 1);
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('/', start);
    const std::string_view segment = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment.empty()) return std::unexpected(VaultError::path(path_code::folder_path_empty_segment));
    if (segment == "." || segment == "..") return std::unexpected(VaultError::path(path_code::folder_path_traversal_not_allowed));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text;
}

VaultResult<fs::path> session_dir_in_folder(const fs::path& sessions_base, std::string_view folder_path,
                                            std::string_view session_id) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return sessions_base / session_id;
  return sessions_base / *folder / session_id;
}

VaultResult<fs::path> folder_materials_dir(const fs::path& sessions_base, std::string_view folder_path) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return std::unexpected(VaultError::path(path_code::folder_materials_root_not_allowed));
  return sessions_base / *folder / "materials";
}

VaultResult<std::optional<fs::path>> find_session_dir(const fs::path& dir, std::string_view session_id) {
  return search(dir, session_id);
}

VaultResult<fs::path> resolve_session_dir(const fs::path& sessions_base, std::string_view session_id) {
  if (!base::is_uuid_text(session_id)) return std::unexpected(VaultError::path(path_code::session_id_invalid));
  auto found = find_session_dir(sessions_base, session_id);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  return sessions_base / session_id;
}

namespace {

// resolve_path_within_base on a base already made canonical.
VaultResult<fs::path> resolve_in_canonical_base(const fs::path& canonical_base, std::string_view path) {
  std::error_code ec;

  // The candidate: an absolute path as given; a relative one appended to the base, "/" and "\"
  // both separating, "." skipped, ".." dropping the last name (never the root).
  fs::path candidate;
  if (!path.empty() && path.front() == '/') {
    candidate = fs::path(std::string(path));
  } else {
    std::vector<std::string> names;
    for (const auto& part : canonical_base.relative_path()) names.push_back(part.native());
    std::size_t start = 0;
    while (start <= path.size()) {
      auto end = path.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = path.size();
      const auto part = path.substr(start, end - start);
      if (part == "..") {
        if (!names.empty()) names.pop_back();
      } else if (!part.empty() && part != ".") {
        names.emplace_back(part);
      }
      start = end + 1;
    }
    candidate = canonical_base.root_path();
    for (const auto& name : names) candidate /= name;
  }

  // Rebuilt without "." and "..": a ".." with nothing left to remove is a traversal.
  fs::path rebuilt = candidate.root_path();
  std::vector<fs::path> parts;
  for (const auto& part : candidate.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::unexpected(VaultError::path(path_code::path_traversal_not_allowed));
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  for (const auto& part : parts) rebuilt /= part;

  // The deepest ancestor that exists. A dangling link counts as existing, so that canonical()
  // fails on it below rather than letting a write follow it out of the base.
  std::size_t existing = parts.size();
  fs::path ancestor = rebuilt;
  while (!entry_exists(ancestor)) {
    if (existing == 0) return std::unexpected(VaultError::path(path_code::path_parent_missing));
    --existing;
    ancestor = rebuilt.root_path();
    for (std::size_t i = 0; i < existing; ++i) ancestor /= parts[i];
  }
  const fs::path canonical_ancestor = fs::canonical(ancestor, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  if (!is_inside(canonical_base, canonical_ancestor)) return std::unexpected(VaultError::path(path_code::path_outside_base));
  fs::path result = canonical_ancestor;
  for (std::size_t i = existing; i < parts.size(); ++i) result /= parts[i];
  if (!is_inside(canonical_base, result)) return std::unexpected(VaultError::path(path_code::path_outside_base));
  return result;
}

}  // namespace

VaultResult<fs::path> resolve_path_within_base(const fs::path& base, std::string_view path) {
  std::error_code ec;
  const fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  return resolve_in_canonical_base(canonical_base, path);
}

VaultResult<fs::path> resolve_vault_path(const fs::path& base, std::string_view path, VaultPathKind kind) {
  std::error_code ec;
  const fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  auto resolved = resolve_in_canonical_base(canonical_base, path);
  if (!resolved) return resolved;
  if (!lies_in_vault_folder(canonical_base, *resolved, kind))
    return std::unexpected(VaultError::path(path_code::path_outside_vault_folders));
  return resolved;
}

std::string quoted_path(const fs::path& path) {
  const std::string& text = path.native();
  std::string out = "\"";
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto seq = base::decode_utf8(rest);
    if (!seq.valid) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(rest[0]));
      rest.remove_prefix(1);
      continue;
    }
    const char32_t c = seq.code_point;
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == 0) out += "\\0";
    else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out.append(rest.substr(0, seq.length));
    rest.remove_prefix(seq.length);
  }
  return out + "\"";
}

}  // namespace fs_sync_core
