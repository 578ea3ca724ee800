#include "fs-sync-core/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <base/log.hpp>
#include <base/utf8.hpp>

#include "fs-sync-core/layout.hpp"

#include "path_checks.hpp"
#include "read_file.hpp"
#include "time_text.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int error) { return std::error_code(error, std::generic_category()); }

// Whether a link leads to somewhere inside the canonical base (a plain entry always does).
bool stays_inside(const fs::path& entry, const fs::path& base) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(entry, ec))) return true;
  const auto canonical_base = fs::canonical(base, ec);
  if (ec) return false;
  const auto target = fs::canonical(entry, ec);
  return !ec && is_inside(canonical_base, target);
}

std::string modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return utc_time_text(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), TimeFraction::milliseconds_z);
}

VaultResult<fs::path> session_container(const fs::path& sessions_base, std::string_view session_id) {
  auto dir = resolve_session_dir(sessions_base, session_id);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "attachments";
}

VaultResult<std::string> read_item(const fs::path& container, const fs::path& base, std::string_view attachment_id) {
  auto name = validate_file_name(attachment_id);
  if (!name) return std::unexpected(name.error());
  const fs::path path = container / *name;
  if (!stays_inside(path, base)) return std::unexpected(VaultError::path(path_code::path_outside_base));
  auto bytes = read_regular_file(path, std::numeric_limits<std::size_t>::max() / 2);
  if (!bytes) return std::unexpected(VaultError::io(bytes.error()));
  return std::move(*bytes);
}

VaultResult<AttachmentSaveResult> save_item(const fs::path& container, std::string_view data, std::string_view filename) {
  std::error_code ec;
  fs::create_directories(container, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  auto name = validate_file_name(filename);
  if (!name) return std::unexpected(name.error());
  return save_attachment_file(container, *name, data);
}

// Writes all of `data`, retrying interrupted writes; the errno of a failure, else 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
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

VaultResult<std::vector<AttachmentInfo>> list_attachment_dir(const fs::path& container, const fs::path& base) {
  std::error_code ec;
  fs::directory_iterator it(container, ec);
  if (ec) {
    if (is_not_found(ec)) return std::vector<AttachmentInfo>();
    return std::unexpected(VaultError::io(ec));
  }
  std::vector<AttachmentInfo> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || status_ec) continue;
    const std::string name = it->path().filename().native();
    if (!base::is_valid_utf8(name)) continue;
    if (!stays_inside(it->path(), base)) continue;
    out.push_back({name, base::to_valid_utf8(it->path().native()), attachment_extension(name), modified_at(it->path())});
  }
  return out;
}

VaultResult<AttachmentSaveResult> save_attachment_file(const fs::path& container, const std::string& name,
                                                       std::string_view data) {
  // "report.pdf" → "report" and ".pdf"; "notes." → "notes" and "."; ".env" and "README" have none.
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string suffix = has_extension ? name.substr(dot) : std::string();
  for (std::size_t n = 0; n < kMaxNameCandidates; ++n) {
    const std::string candidate = n == 0 ? name : stem + " " + std::to_string(n) + suffix;
    const fs::path path = container / candidate;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(VaultError::io(errno_code(errno)));
    }
    const int write_error = write_all(fd, data);
    ::close(fd);
    if (write_error != 0) {
      if (::unlink(path.c_str()) != 0) {
        base::log::warn(kLogTarget, "partial_attachment_not_removed",
                        {{"message", "Failed to remove partially written attachment"},
                         {"error", errno_code(errno).message()}});
      }
      return std::unexpected(VaultError::io(errno_code(write_error)));
    }
    return AttachmentSaveResult{base::to_valid_utf8(path.native()), candidate};
  }
  // Every candidate is taken: the platform's answer to the last one.
  return std::unexpected(VaultError::io(errno_code(EEXIST)));
}

VaultResult<void> remove_attachment_file(const fs::path& container, std::string_view attachment_id) {
  std::error_code ec;
  fs::directory_iterator it(container, ec);
  if (ec) {
    if (is_not_found(ec)) return {};
    return std::unexpected(VaultError::io(ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || status_ec) continue;
    const std::string name = it->path().filename().native();
    if (!base::is_valid_utf8(name) || name != attachment_id) continue;
    fs::remove(it->path(), ec);  // a link goes as a link
    if (ec) return std::unexpected(VaultError::io(ec));
    return {};
  }
  return {};
}

VaultResult<std::vector<AttachmentInfo>> list_session_attachments(const fs::path& sessions_base,
                                                                  std::string_view session_id) {
  auto container = session_container(sessions_base, session_id);
  if (!container) return std::unexpected(container.error());
  return list_attachment_dir(*container, sessions_base);
}

VaultResult<std::string> read_session_attachment(const fs::path& sessions_base, std::string_view session_id,
                                                 std::string_view attachment_id) {
  auto container = session_container(sessions_base, session_id);
  if (!container) return std::unexpected(container.error());
  return read_item(*container, sessions_base, attachment_id);
}

VaultResult<AttachmentSaveResult> save_session_attachment(const fs::path& sessions_base, std::string_view session_id,
                                                          std::string_view data, std::string_view filename) {
  auto container = session_container(sessions_base, session_id);
  if (!container) return std::unexpected(container.error());
  return save_item(*container, data, filename);
}

VaultResult<void> remove_session_attachment(const fs::path& sessions_base, std::string_view session_id,
                                            std::string_view attachment_id) {
  auto container = session_container(sessions_base, session_id);
  if (!container) return std::unexpected(container.error());
  return remove_attachment_file(*container, attachment_id);
}

VaultResult<std::vector<AttachmentInfo>> list_folder_materials(const fs::path& sessions_base, std::string_view folder_path) {
  auto container = folder_materials_dir(sessions_base, folder_path);
  if (!container) return std::unexpected(container.error());
  return list_attachment_dir(*container, sessions_base);
}

VaultResult<std::string> read_folder_material(const fs::path& sessions_base, std::string_view folder_path,
                                              std::string_view attachment_id) {
  auto container = folder_materials_dir(sessions_base, folder_path);
  if (!container) return std::unexpected(container.error());
  return read_item(*container, sessions_base, attachment_id);
}

VaultResult<AttachmentSaveResult> save_folder_material(const fs::path& sessions_base, std::string_view folder_path,
                                                       std::string_view data, std::string_view filename) {
  auto container = folder_materials_dir(sessions_base, folder_path);
  if (!container) return std::unexpected(container.error());
  return save_item(*container, data, filename);
}

VaultResult<void> remove_folder_material(const fs::path& sessions_base, std::string_view folder_path,
                                         std::string_view attachment_id) {
  auto container = folder_materials_dir(sessions_base, folder_path);
  if (!container) return std::unexpected(container.error());
  return remove_attachment_file(*container, attachment_id);
}

}  // namespace fs_sync_core
