#include "fs2-plugin/scope.hpp"

#include <storage/io_error.hpp>
#include <storage/path_inside.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace fs2_plugin {

namespace fs = std::filesystem;

namespace {

// The vault's own files that a page never writes over (in the vault folder itself).
constexpr std::array<std::string_view, 4> kVaultOwnFiles = {"settings.json", "store.json", "global.json", "brevanto.json"};

Fs2Error io_error(std::error_code code) { return Fs2Error::io(storage::IoError::from_code(code).message); }

bool is_desktop_entry(const fs::path& name) {
  std::string text = name.extension().string();
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == ".desktop";
}

// The real vault folder; as written when it cannot be resolved (it does not exist yet).
fs::path real_vault(const fs::path& vault) {
  auto real = real_path(vault, true);
  return real ? *real : vault.lexically_normal();
}

bool strictly_inside(const fs::path& root, const fs::path& path) { return path != root && storage::path_inside(root, path); }

}  // namespace

std::string Fs2Error::to_string() const {
  switch (kind) {
    case Kind::io: return message;
    case Kind::path_forbidden: return "path forbidden: " + message;
    case Kind::path_error: return "path error: " + message;
  }
  return message;
}

fs::path candidate_path(const fs::path& vault, std::string_view path) {
  const fs::path given(path);
  return given.is_absolute() ? given : vault / given;
}

std::expected<fs::path, Fs2Error> real_path(const fs::path& path, bool follow_final) {
  if (!path.is_absolute()) return std::unexpected(Fs2Error::path_error("invalid path: not absolute"));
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

std::expected<fs::path, Fs2Error> resolve_in_vault(const fs::path& vault, std::string_view path) {
  const fs::path root = real_vault(vault);
  const fs::path candidate = candidate_path(vault, path);
  // A link is judged by where it leads, as far as that exists.
  auto followed = real_path(candidate, true);
  if (!followed) return std::unexpected(followed.error());
  if (!storage::path_inside(root, *followed)) return std::unexpected(Fs2Error::forbidden(candidate));
  auto entry = real_path(candidate, false);
  if (!entry) return std::unexpected(entry.error());
  if (!storage::path_inside(root, *entry)) return std::unexpected(Fs2Error::forbidden(candidate));
  return *entry;
}

bool in_export_folder(const WriteScope& scope, const fs::path& path) {
  if (!scope.export_folder || !scope.home) return false;
  auto folder = real_path(*scope.export_folder, true);
  auto home = real_path(*scope.home, true);
  if (!folder || !home || !storage::path_inside(*home, *folder) || !strictly_inside(*folder, path)) return false;
  const fs::path relative = path.lexically_relative(*home);
  return std::ranges::none_of(relative, [](const fs::path& part) { return part.native().starts_with('.'); });
}

std::expected<fs::path, Fs2Error> resolve_write_target(const WriteScope& scope, std::string_view path) {
  const fs::path candidate = candidate_path(scope.vault, path);
  const fs::path name = candidate.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(Fs2Error::path_error("invalid path: no file name"));
  auto target = real_path(candidate, false);
  if (!target) return std::unexpected(target.error());
  if (is_desktop_entry(target->filename())) return std::unexpected(Fs2Error::forbidden(candidate));

  const fs::path vault = real_vault(scope.vault);
  if (strictly_inside(vault, *target)) {
    const fs::path relative = target->lexically_relative(vault);
    const bool own_file = std::distance(relative.begin(), relative.end()) == 1 &&
                          std::ranges::find(kVaultOwnFiles, relative.native()) != kVaultOwnFiles.end();
    if (own_file) return std::unexpected(Fs2Error::forbidden(candidate));
    return *target;
  }
  if (in_export_folder(scope, *target)) return *target;
  return std::unexpected(Fs2Error::forbidden(candidate));
}

}  // namespace fs2_plugin
