#include "fs2-plugin/scope.hpp"

#include <fs-sync-core/layout.hpp>
#include <storage/io_error.hpp>
#include <storage/path_inside.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace fs2_plugin {

namespace fs = std::filesystem;

const std::string_view kReadRefused =
    "The file was not read: only files in Brevanto's library can be read this way. Import the file into a session first.";
const std::string_view kRemoveRefused =
    "Nothing was removed: only files in Brevanto's library can be removed this way. Remove other files in your file manager.";
const std::string_view kWriteRefused =
    "The file was not written: outside Brevanto's library, files are written only where you chose in the save dialog, "
    "or as Markdown in the export folder. Export again and choose the place in the dialog.";
const std::string_view kNoFileName = "The file was not written: the path names a folder, not a file. Choose a file name.";

namespace {

Fs2Error io_error(std::error_code code) { return Fs2Error::io(storage::IoError::from_code(code).message); }
Fs2Error refused(std::string_view sentence) { return Fs2Error::refused(std::string(sentence)); }

bool has_extension(const fs::path& name, std::string_view wanted) {
  std::string text = name.extension().string();
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == wanted;
}

// The real folder; as written when it cannot be resolved (it does not exist yet).
fs::path real_folder(const fs::path& folder) {
  auto real = real_path(folder, true);
  return real ? *real : folder.lexically_normal();
}

// A Markdown export directly in the export folder.
bool markdown_in_export_folder(const WriteScope& scope, const fs::path& target) {
  return scope.export_folder && has_extension(target.filename(), ".md") &&
         export_plugin::directly_in_export_folder(*scope.export_folder, target);
}

}  // namespace

fs::path candidate_path(const fs::path& vault, std::string_view path) {
  const fs::path given(path);
  return given.is_absolute() ? given : vault / given;
}

std::expected<fs::path, Fs2Error> real_path(const fs::path& path, bool follow_final) {
  if (!path.is_absolute()) return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument)));
  fs::path real = path.root_path();
  bool missing = false;  // an entry on the way does not exist: the rest is taken as written
  for (auto it = std::next(path.begin()); it != path.end(); ++it) {
    const fs::path& name = *it;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Below a missing entry the system would answer "no such file" as well.
      if (missing) return std::unexpected(io_error(std::make_error_code(std::errc::no_such_file_or_directory)));
      real = real.parent_path();
      continue;
    }
    fs::path next = real / name;
    const bool last = std::next(it) == path.end();
    struct stat info {};
    if (missing || ::lstat(next.c_str(), &info) != 0) {
      if (!missing && errno != ENOENT && errno != ENOTDIR) return std::unexpected(io_error({errno, std::generic_category()}));
      missing = true;
      real = std::move(next);
      continue;
    }
    if (S_ISLNK(info.st_mode) && (follow_final || !last)) {
      std::error_code error;
      fs::path target = fs::canonical(next, error);
      if (!error) {
        real = std::move(target);
        continue;
      }
      if (error != std::errc::no_such_file_or_directory) return std::unexpected(io_error(error));
      missing = true;  // a link to nothing: what follows cannot exist
    }
    real = std::move(next);
  }
  return real;
}

std::expected<fs::path, Fs2Error> resolve_readable(const fs::path& vault, std::string_view path) {
  auto file = fs_sync_core::resolve_vault_path(vault, path, fs_sync_core::VaultPathKind::file);
  if (!file) return std::unexpected(refused(kReadRefused));
  return *file;
}

std::expected<fs::path, Fs2Error> resolve_removable(const fs::path& vault, std::string_view path) {
  // Where a link leads must be in the vault as well as the link itself, which is what goes.
  if (!fs_sync_core::resolve_vault_path(vault, path, fs_sync_core::VaultPathKind::file)) return std::unexpected(refused(kRemoveRefused));
  auto entry = real_path(candidate_path(real_folder(vault), path), false);
  if (!entry) return std::unexpected(entry.error());
  const auto parent = entry->parent_path().string();
  if (!entry->has_filename() ||
      !fs_sync_core::resolve_vault_path(vault, parent, fs_sync_core::VaultPathKind::directory))
    return std::unexpected(refused(kRemoveRefused));
  return *entry;
}

bool below_export_folder(const fs::path& export_folder, const fs::path& path) {
  const fs::path folder = real_folder(export_folder);
  if (path == folder || !storage::path_inside(folder, path)) return false;
  const fs::path relative = path.lexically_relative(folder);
  return std::ranges::none_of(relative, [](const fs::path& part) { return part.native().starts_with('.'); });
}

std::expected<export_plugin::ExportTarget, Fs2Error> resolve_write_target(const WriteScope& scope, std::string_view path) {
  const fs::path candidate = candidate_path(scope.vault, path);
  const fs::path name = candidate.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(refused(kNoFileName));
  if (has_extension(name, ".desktop")) return std::unexpected(refused(kWriteRefused));
  if (auto in_vault = fs_sync_core::resolve_vault_path(scope.vault, path, fs_sync_core::VaultPathKind::file)) {
    if (has_extension(in_vault->filename(), ".desktop")) return std::unexpected(refused(kWriteRefused));
    return export_plugin::ExportTarget{.path = *in_vault, .replace = true};
  }
  // Whatever stops the resolution outside is refused alike: the answer tells nothing of what is there.
  auto target = real_path(candidate, true);
  if (!target) return std::unexpected(refused(kWriteRefused));
  if (storage::path_inside(real_folder(scope.vault), *target) || has_extension(target->filename(), ".desktop"))
    return std::unexpected(refused(kWriteRefused));
  const auto choice = scope.chosen ? scope.chosen(candidate) : export_plugin::SaveChoice::none;
  if (choice == export_plugin::SaveChoice::none && !markdown_in_export_folder(scope, *target))
    return std::unexpected(refused(kWriteRefused));
  return export_plugin::ExportTarget{.path = *target, .replace = choice == export_plugin::SaveChoice::this_file};
}

}  // namespace fs2_plugin
