#pragma once
// Where an export may write. A page is not trusted with the file system, so the command's `path` must
// be a full path ending in ".pdf" that the user chose in the back end's save chooser for that window,
// or one inside the export folder (general.export_directory of settings.json, which only the back end
// sets from such a choice; ~/Documents while it is empty); never inside the app's own data folder, and
// not a file that exists and is not a PDF (an earlier export is replaced). Symbolic links are followed
// when the folders are compared, so a link cannot lead out of the export folder or into the data folder.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace export_plugin {

struct ExportFolders {
  std::filesystem::path export_folder;  // where PDFs go
  std::filesystem::path data_folder;    // the app's own: settings.json, the database, the vault
  // Whether the user chose this very file in the back end's save chooser; none: no file was chosen.
  std::function<bool(const std::filesystem::path&)> chosen;
};

// general.export_directory when it is a full path, else <home>/Documents; none without a home.
std::optional<std::filesystem::path> export_folder_from_settings(const nlohmann::json& settings,
                                                                 const std::optional<std::filesystem::path>& home);

// The file to write for `path`, or the sentence that refuses it. Reads the file system (the folders'
// real paths, the first bytes of an existing file); a missing folder is left for the write to report.
std::expected<std::filesystem::path, std::string> resolve_export_target(std::string_view path, const ExportFolders& folders);

// The folder that becomes the export folder when the user keeps the place of `chosen_file` (a file
// they chose in the save chooser), or the sentence that refuses it: never the app's data folder.
std::expected<std::filesystem::path, std::string> folder_to_keep(const std::filesystem::path& chosen_file,
                                                                 const std::filesystem::path& data_folder);

}  // namespace export_plugin
