#pragma once
// Where the "fs2" commands may reach. A page is not trusted with the file system:
// - reading, writing and removing inside the app's data folder follow the vault's own rule
//   (fs-sync-core's resolve_vault_path): only files below the vault's folders (sessions, humans, ...),
//   never the app's files beside them (app.db, settings.json, the search index, the models, the locks)
//   and never a vault folder itself;
// - outside the data folder, a text is written only to a file the user chose in the back end's save
//   chooser for the calling window, or as a new Markdown file (".md", no leading dot) directly in the
//   export folder the user kept; never to a ".desktop" file. A file there is written over only when the
//   user chose that very file; otherwise the text takes the first free name beside it ("x (2).md").
// Links are followed when paths are compared, and the commands then work on the path that was checked,
// not on the text they were given. Refusals are sentences that name no path, so they tell nothing of
// what lies outside.
#include <export-plugin/export_target.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fs2_plugin {

struct Fs2Error {
  enum class Kind { io, refused };
  Kind kind = Kind::io;
  std::string message;  // the I/O text or the refusal's sentence

  const std::string& to_string() const { return message; }

  static Fs2Error io(std::string text) { return {Kind::io, std::move(text)}; }
  static Fs2Error refused(std::string sentence) { return {Kind::refused, std::move(sentence)}; }
};

// The refusals' sentences.
extern const std::string_view kReadRefused;
extern const std::string_view kRemoveRefused;
extern const std::string_view kWriteRefused;
extern const std::string_view kNoFileName;

// `path` itself when absolute, else below `vault`.
std::filesystem::path candidate_path(const std::filesystem::path& vault, std::string_view path);

// The real form of `path`: its deepest existing ancestor with every link resolved, the rest as written
// (lexically, so "." and ".." that do not exist yet are refused by the callers). The final name is
// resolved too when `follow_final` is set.
std::expected<std::filesystem::path, Fs2Error> real_path(const std::filesystem::path& path, bool follow_final);

// The file a page may read inside the vault (links followed), or the refusal.
std::expected<std::filesystem::path, Fs2Error> resolve_readable(const std::filesystem::path& vault, std::string_view path);

// The entry a page may remove inside the vault, as a real path whose own final link is not followed,
// or the refusal.
std::expected<std::filesystem::path, Fs2Error> resolve_removable(const std::filesystem::path& vault, std::string_view path);

struct WriteScope {
  std::filesystem::path vault;  // the app's data folder, the vault's base
  std::optional<std::filesystem::path> export_folder;  // none until the user keeps one
  // What the user chose in the back end's save chooser for the calling window.
  export_plugin::SaveChoices chosen;
};

// Whether `path` (real) lies strictly below the real `export_folder`, no name below it beginning with
// ".": an export there (the opener shows such files).
bool below_export_folder(const std::filesystem::path& export_folder, const std::filesystem::path& path);

// The file a text may be written to (its parent folders real, its final name as given, or the file a
// final link leads to), or the refusal. Below the vault's folders and for a file the user chose itself
// the target is replaced; otherwise it is a new file (export_plugin::write_export_file).
std::expected<export_plugin::ExportTarget, Fs2Error> resolve_write_target(const WriteScope& scope, std::string_view path);

}  // namespace fs2_plugin
