#pragma once
// Where an export may write. A page is not trusted with the file system, so an export goes only where
// the user said: a file the user chose in the back end's save chooser for that window, or a new file
// directly in the export folder (general.export_directory of settings.json, which only the back end
// sets from the user's choice in its own chooser; none while it is empty). Never inside the app's own
// data folder. An existing file is replaced only when the user chose that very file (the chooser asked
// first); otherwise the export takes the first free name beside it ("Weekly (2).pdf"). Symbolic links
// are followed when the folders are compared, so a link cannot lead out of the export folder or into
// the data folder.
#include <storage/io_error.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace export_plugin {

// What the user named in the back end's save chooser for the calling window, for a path: asked once per
// export, which takes the pick (a pick counts for the export it was made for only).
enum class SaveChoice {
  none,
  this_file,             // that very file (the chooser asked before it replaced one)
  with_extension_added,  // its name without the extension the page added (".pdf", ".md")
};
using SaveChoices = std::function<SaveChoice(const std::filesystem::path&)>;

struct ExportFolders {
  std::optional<std::filesystem::path> export_folder;  // where exports go without a dialog; none until kept
  std::filesystem::path data_folder;                   // the app's own: settings.json, the database, the vault
  SaveChoices chosen;                                  // none: nothing was chosen
};

// Where an export is written: over `path` when `replace` (the user chose that very file), else as a new
// file at `path` or the first free name after it (write_export_file).
struct ExportTarget {
  std::filesystem::path path;
  bool replace = false;
};

// general.export_directory when it is a full path; none otherwise.
std::optional<std::filesystem::path> export_folder_from_settings(const nlohmann::json& settings);

// Whether `target` (real) lies directly in the real `export_folder`, its name not beginning with ".".
bool directly_in_export_folder(const std::filesystem::path& export_folder, const std::filesystem::path& target);

// The file to write for `path`, or the sentence that refuses it. Reads the file system (the folders'
// real paths, the first bytes of a chosen file that exists); a missing folder is left for the write.
std::expected<ExportTarget, std::string> resolve_export_target(std::string_view path, const ExportFolders& folders);

// `name` for the index-th try of a new file: the name itself, then "<stem> (2)<extension>", "(3)", ...
std::string numbered_name(const std::filesystem::path& name, std::size_t index);

// Writes `bytes` to the target (storage's atomic writes, the directory must exist): over the file when
// `replace`, else under the first free numbered name. Answers the path written.
std::expected<std::filesystem::path, storage::IoError> write_export_file(const ExportTarget& target, std::string_view bytes);

// The folder that becomes the export folder when the user keeps `folder` (one they chose in a chooser,
// or the folder of a file they chose to save), or the sentence that refuses it: never the data folder.
std::expected<std::filesystem::path, std::string> folder_to_keep(const std::filesystem::path& folder,
                                                                 const std::filesystem::path& data_folder);

}  // namespace export_plugin
