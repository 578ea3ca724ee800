#pragma once
// What the user picked in the back end's own file chooser, per window: the files opened (which that
// window's commands may read), the files named in a save chooser (which they may write) and the folders
// chosen. A page never adds to it; the "dialog" plugin records each answer. Paths are kept in their real
// form (links followed as far as the path exists), and a path is looked up in the same form, so a link
// planted after the pick does not lead elsewhere. Thread-safe. The picks stay for the run, but a file
// named in a save chooser is written as the user's choice once: the export it was chosen for takes it
// (`take_save`), and a later write to that path is a write like any other.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace host {

class AppHandle;

class PickedFiles {
 public:
  enum class Kind { opened, saved, folder };

  void record(std::string_view window, Kind kind, const std::filesystem::path& path);

  // Whether `window` was given `path` by a chooser of `kind`.
  bool holds(std::string_view window, Kind kind, const std::filesystem::path& path) const;

  // Whether `path` is a file `window`'s user named in a save chooser and no write has taken since;
  // takes it, so that it answers true once for each pick.
  bool take_save(std::string_view window, const std::filesystem::path& path);

  // The folder of `window`'s last pick: the folder itself, or the folder holding the file.
  std::optional<std::filesystem::path> last_folder(std::string_view window) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::tuple<std::string, Kind, std::filesystem::path>> picks_;
  std::set<std::pair<std::string, std::filesystem::path>> untaken_saves_;
  std::map<std::string, std::filesystem::path, std::less<>> last_folders_;
};

// `path` with links followed as far as it exists, the rest as written without "." and "..": the form in
// which picks are kept and compared. A relative path stays relative (no pick is ever relative).
std::filesystem::path real_form(const std::filesystem::path& path);

// Whether the app's PickedFiles holds `path` for `window` (false when the app keeps none).
bool was_picked(const AppHandle& app, std::string_view window, PickedFiles::Kind kind, const std::filesystem::path& path);

// Records `copy`, the app's own copy of a file the browser uploaded from `window`'s page (the browser's
// file picker), as opened in that window: its imports then take it as a file the user picked. A copy
// inside the app's data folder counts only below the vault's own folders (where no pick is needed).
void record_uploaded_file(const AppHandle& app, std::string_view window, const std::filesystem::path& copy);

// Whether `path` is a file the user named in `window`'s save chooser, or that name with an extension
// added (a page adds ".pdf" or ".md" when the user typed none).
bool was_chosen_for_saving(const AppHandle& app, std::string_view window, const std::filesystem::path& path);

// The write of `path` takes the save chooser's pick it was made for (PickedFiles::take_save): that very
// file, or it without the extension a page added; none when the pick was taken by an earlier write.
enum class SavePick { none, this_file, without_extension };
SavePick take_save_pick(const AppHandle& app, std::string_view window, const std::filesystem::path& path);

}  // namespace host
