#include "fs-sync-core/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <storage/beneath.hpp>

#include "fs-sync-core/layout.hpp"
#include "fs-sync-core/vault_dir.hpp"

#include "path_checks.hpp"
#include "read_file.hpp"
#include "time_text.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

std::string modified_at(const struct stat& st) {
  return utc_time_text(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), TimeFraction::milliseconds_z);
}

// A session's "attachments" or a folder's "materials", opened beneath the sessions base.
VaultResult<VaultDir> session_container(const fs::path& sessions_base, std::string_view session_id, Missing missing) {
  auto dir = open_session_dir(sessions_base, session_id, missing);
  if (!dir) return std::unexpected(dir.error());
  return open_vault_dir(*dir, "attachments", missing);
}

VaultResult<VaultDir> folder_container(const fs::path& sessions_base, std::string_view folder_path, Missing missing) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return std::unexpected(VaultError::path(path_code::folder_materials_root_not_allowed));
  auto dir = open_folder_dir(sessions_base, *folder, missing);
  if (!dir) return std::unexpected(dir.error());
  return open_vault_dir(*dir, "materials", missing);
}

bool is_missing(const VaultError& error) { return error.kind == VaultError::Kind::Io && is_not_found(error.code); }

VaultResult<std::string> read_item(const VaultResult<VaultDir>& container, std::string_view attachment_id) {
  auto name = validate_file_name(attachment_id);
  if (!name) return std::unexpected(name.error());
  if (!container) return std::unexpected(container.error());
  return read_vault_file(*container, *name, std::numeric_limits<std::size_t>::max() / 2);
}

VaultResult<AttachmentSaveResult> save_item(const VaultResult<VaultDir>& container, std::string_view data,
                                            std::string_view filename) {
  if (!container) return std::unexpected(container.error());
  auto name = validate_file_name(filename);
  if (!name) return std::unexpected(name.error());
  return save_attachment_file(*container, *name, data);
}

VaultResult<std::vector<AttachmentInfo>> list_items(const VaultResult<VaultDir>& container) {
  if (!container) {
    if (is_missing(container.error())) return std::vector<AttachmentInfo>();
    return std::unexpected(container.error());
  }
  return list_attachment_dir(*container);
}

VaultResult<void> remove_item(const VaultResult<VaultDir>& container, std::string_view attachment_id) {
  if (!container) {
    if (is_missing(container.error())) return {};
    return std::unexpected(container.error());
  }
  return remove_attachment_file(*container, attachment_id);
}

}  // namespace

std::string attachment_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

VaultResult<std::string> validate_file_name(std::string_view requested) {
  const auto invalid = [](const char* text) {
    return std::unexpected(VaultError::io_message(text, std::make_error_code(std::errc::invalid_argument)));
  };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= requested.size()) {
    auto end = requested.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = requested.size();
    const auto part = requested.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || parts.back() == ".." || !base::is_valid_utf8(parts.back())) return invalid("Invalid filename");
  if (parts.back().find('\0') != std::string_view::npos) return invalid("Invalid filename characters");
  return std::string(parts.back());
}

VaultResult<std::vector<AttachmentInfo>> list_attachment_dir(const VaultDir& container) {
  auto entries = storage::list_dir(container.handle());
  if (!entries) return std::unexpected(VaultError::io(entries.error().code));
  std::vector<AttachmentInfo> out;
  for (const auto& entry : *entries) {
    if (!base::is_valid_utf8(entry.name)) continue;
    auto status = entry_status(container, entry.name);
    if (!status || !status->is_regular()) continue;  // a link out of the sessions base is left out
    const fs::path path = container.path() / entry.name;
    out.push_back({entry.name, base::to_valid_utf8(path.native()), attachment_extension(entry.name), modified_at(status->info)});
  }
  return out;
}

std::string numbered_file_name(const std::string& name, std::size_t n) {
  if (n == 0) return name;
  // "report.pdf" → "report" and ".pdf"; "notes." → "notes" and "."; ".env" and "README" have none.
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string suffix = has_extension ? name.substr(dot) : std::string();
  return stem + " " + std::to_string(n) + suffix;
}

VaultResult<AttachmentSaveResult> save_attachment_file(const VaultDir& container, const std::string& name,
                                                       std::string_view data) {
  VaultError taken = VaultError::io(std::make_error_code(std::errc::file_exists));
  for (std::size_t n = 0; n < kMaxNameCandidates; ++n) {
    const std::string candidate = numbered_file_name(name, n);
    auto written = write_new_file(container, candidate, data);
    if (written) return AttachmentSaveResult{base::to_valid_utf8((container.path() / candidate).native()), candidate};
    if (written.error().code != std::errc::file_exists) return std::unexpected(written.error());
    taken = written.error();
  }
  // Every candidate is taken: the platform's answer to the last one.
  return std::unexpected(taken);
}

VaultResult<void> remove_attachment_file(const VaultDir& container, std::string_view attachment_id) {
  const std::string name(attachment_id);
  if (!base::is_valid_utf8(name) || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return {};
  auto status = entry_status(container, name);
  if (!status) return std::unexpected(status.error());
  // A regular file, or a link to one inside the sessions base; a link goes as a link.
  if (!status->is_regular()) return {};
  return remove_entry(container, name);
}

VaultResult<std::vector<AttachmentInfo>> list_session_attachments(const fs::path& sessions_base,
                                                                  std::string_view session_id) {
  return list_items(session_container(sessions_base, session_id, Missing::fail));
}

VaultResult<std::string> read_session_attachment(const fs::path& sessions_base, std::string_view session_id,
                                                 std::string_view attachment_id) {
  return read_item(session_container(sessions_base, session_id, Missing::fail), attachment_id);
}

VaultResult<AttachmentSaveResult> save_session_attachment(const fs::path& sessions_base, std::string_view session_id,
                                                          std::string_view data, std::string_view filename) {
  if (auto name = validate_file_name(filename); !name) return std::unexpected(name.error());
  return save_item(session_container(sessions_base, session_id, Missing::create), data, filename);
}

VaultResult<void> remove_session_attachment(const fs::path& sessions_base, std::string_view session_id,
                                            std::string_view attachment_id) {
  return remove_item(session_container(sessions_base, session_id, Missing::fail), attachment_id);
}

VaultResult<std::vector<AttachmentInfo>> list_folder_materials(const fs::path& sessions_base, std::string_view folder_path) {
  return list_items(folder_container(sessions_base, folder_path, Missing::fail));
}

VaultResult<std::string> read_folder_material(const fs::path& sessions_base, std::string_view folder_path,
                                              std::string_view attachment_id) {
  return read_item(folder_container(sessions_base, folder_path, Missing::fail), attachment_id);
}

VaultResult<AttachmentSaveResult> save_folder_material(const fs::path& sessions_base, std::string_view folder_path,
                                                       std::string_view data, std::string_view filename) {
  if (auto name = validate_file_name(filename); !name) return std::unexpected(name.error());
  return save_item(folder_container(sessions_base, folder_path, Missing::create), data, filename);
}

VaultResult<void> remove_folder_material(const fs::path& sessions_base, std::string_view folder_path,
                                         std::string_view attachment_id) {
  return remove_item(folder_container(sessions_base, folder_path, Missing::fail), attachment_id);
}

}  // namespace fs_sync_core
