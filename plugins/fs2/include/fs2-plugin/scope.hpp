#pragma once
// Where the "fs2" commands may reach. A page is not trusted with the file system:
// - reading and removing stay inside the vault folder; removing never takes the vault folder itself;
// - writing goes below the vault folder (never over its settings.json, store.json, global.json or
//   brevanto.json) or below the export folder, the latter only while that folder lies in the home
//   folder and no name below home, the file's included, begins with "."; never a ".desktop" file.
// Links are followed when paths are compared, and the commands then work on the path that was checked,
// not on the text they were given. Refusals read "path forbidden: <candidate>", where the candidate is
// the requested path, joined to the vault folder when it was relative.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs2_plugin {

struct Fs2Error {
  enum class Kind { io, path_forbidden, path_error };
  Kind kind = Kind::io;
  std::string message;  // the I/O text, the candidate path, or the path error's message

  std::string to_string() const;

  static Fs2Error io(std::string text) { return {Kind::io, std::move(text)}; }
  static Fs2Error forbidden(const std::filesystem::path& candidate) { return {Kind::path_forbidden, candidate.string()}; }
  static Fs2Error path_error(std::string text) { return {Kind::path_error, std::move(text)}; }
};

// `path` itself when absolute, else below `vault`.
std::filesystem::path candidate_path(const std::filesystem::path& vault, std::string_view path);

// The real form of `path`: its deepest existing ancestor with every link resolved, the rest as written
// (lexically, so "." and ".." that do not exist yet are refused by the callers). The final name is
// resolved too when `follow_final` is set.
std::expected<std::filesystem::path, Fs2Error> real_path(const std::filesystem::path& path, bool follow_final);

// The file or folder `path` names inside the vault, as a real path (its own final link not followed),
// or the refusal. An empty path or "." names the vault folder itself.
std::expected<std::filesystem::path, Fs2Error> resolve_in_vault(const std::filesystem::path& vault, std::string_view path);

struct WriteScope {
  std::filesystem::path vault;
  std::optional<std::filesystem::path> export_folder;
  std::optional<std::filesystem::path> home;
};

// Whether `path` (real) lies strictly below the scope's export folder while that folder is in the home
// folder and no name below home, the last included, begins with ".".
bool in_export_folder(const WriteScope& scope, const std::filesystem::path& path);

// The file a text may be written to (its parent folders real, its final name as given), or the refusal.
std::expected<std::filesystem::path, Fs2Error> resolve_write_target(const WriteScope& scope, std::string_view path);

}  // namespace fs2_plugin
