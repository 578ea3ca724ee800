#include "import_leftovers.hpp"

#include "fs-sync-plugin/upload.hpp"

#include <base/uuid.hpp>
#include <fs-sync-core/folders.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <system_error>

namespace fs_sync_plugin {

namespace fs = std::filesystem;
using fs_sync_core::VaultDir;

namespace {

constexpr std::string_view kTemporaryName = "audio.mp3.tmp";
constexpr std::string_view kUploadedBytesPrefix = "audio-upload-";
constexpr std::size_t kMarkerMaxBytes = 4096;

}  // namespace

std::optional<std::string> read_import_marker(const VaultDir& dir) {
  auto fd = fs_sync_core::open_file_in(dir, kImportMarkerName, O_RDONLY);
  if (!fd) return std::nullopt;
  std::array<char, kMarkerMaxBytes> buffer{};
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(*fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(*fd);
  return std::string(buffer.data(), filled);
}

namespace {

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool is_empty_dir(const VaultDir& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir.fd_path(), ec);
  return !ec && it == fs::directory_iterator();
}

// The copy the marker names, in the only two places an import's own copy is made; anything else
// the marker might say is left alone.
void remove_own_copy(const VaultDir& dir, std::string_view copy) {
  const std::string imports_prefix = std::string(kSessionImportsFolder) + "/";
  if (copy.starts_with(imports_prefix) && is_plain_name(copy.substr(imports_prefix.size()))) {
    auto imports = fs_sync_core::open_vault_dir(dir, std::string(kSessionImportsFolder));
    if (!imports) return;
    (void)::unlinkat(imports->fd(), std::string(copy.substr(imports_prefix.size())).c_str(), 0);
    if (is_empty_dir(*imports)) (void)::unlinkat(dir.fd(), std::string(kSessionImportsFolder).c_str(), AT_REMOVEDIR);
  } else if (copy.starts_with(kUploadedBytesPrefix) && is_plain_name(copy)) {
    (void)::unlinkat(dir.fd(), std::string(copy).c_str(), 0);
  }
}

void collect_marked(const fs::path& dir, std::vector<std::string>& found) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().native();
    if (!base::is_uuid_text(name)) {
      if (name != "materials") collect_marked(it->path(), found);
      continue;
    }
    if (fs::is_regular_file(fs::symlink_status(it->path() / kImportMarkerName, ec))) found.push_back(name);
  }
}

}  // namespace

fs_sync_core::VaultResult<void> mark_import_running(const VaultDir& session_dir, std::string_view own_copy) {
  if (auto removed = fs_sync_core::remove_entry(session_dir, kImportMarkerName); !removed) return removed;
  return fs_sync_core::write_new_file(session_dir, std::string(kImportMarkerName), own_copy);
}

void unmark_import(const VaultDir& session_dir) { (void)::unlinkat(session_dir.fd(), kImportMarkerName.data(), 0); }

void remove_import_leftovers(const fs::path& sessions_base, std::string_view session_id, std::string_view own_copy) {
  auto dir = fs_sync_core::open_session_dir(sessions_base, session_id);
  if (!dir) return;
  (void)::unlinkat(dir->fd(), kTemporaryName.data(), 0);
  remove_own_copy(*dir, own_copy);
  unmark_import(*dir);
  if (is_empty_dir(*dir)) (void)fs_sync_core::delete_session_dir(sessions_base, session_id);
}

std::vector<std::string> sessions_with_import_marker(const fs::path& sessions_base) {
  std::vector<std::string> found;
  collect_marked(sessions_base, found);
  return found;
}

}  // namespace fs_sync_plugin
