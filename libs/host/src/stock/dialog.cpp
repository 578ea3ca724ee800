// The stock plugin "dialog": file choosers for the front end, shown by the desktop services (GTK's
// file chooser on the desktop, the answer queue headless).
#include "host/asset_scope.hpp"
#include "host/command_table.hpp"
#include "host/desktop_services.hpp"
#include "host/picked_files.hpp"
#include "host/schema_types.hpp"
#include "host/stock.hpp"
#include "host/testing/virtual_desktop.hpp"

#include <async/oneshot.hpp>
#include <base/utf8.hpp>
#include <json/schema.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::stock::dialog {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};
constexpr auto json_schema(json::tag<DialogFilter>) {
  using R = DialogFilter;
  return json::record<R>("DialogFilter", json::field("name", &R::name), json::field("extensions", &R::extensions));
}

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<bool> directory;  // a folder instead of a file
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<std::string> default_path;
};
constexpr auto json_schema(json::tag<OpenDialogOptions>) {
  using R = OpenDialogOptions;
  return json::record<R>("OpenDialogOptions", json::field("title", &R::title).skip_if_none(),
                         json::field("directory", &R::directory).skip_if_none(),
                         json::field("filters", &R::filters).skip_if_none(),
                         json::field("defaultPath", &R::default_path).skip_if_none());
}

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
};
constexpr auto json_schema(json::tag<SaveDialogOptions>) {
  using R = SaveDialogOptions;
  return json::record<R>("SaveDialogOptions", json::field("title", &R::title).skip_if_none(),
                         json::field("defaultPath", &R::default_path).skip_if_none(),
                         json::field("filters", &R::filters).skip_if_none());
}

}  // namespace host::stock::dialog

template <>
struct host::Describe<host::stock::dialog::DialogFilter> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<host::stock::dialog::DialogFilter>(types);
  }
};
// The options' members may be left out by the page.
#define DIALOG_DESCRIBE_OPTIONS(T)                                                                \
  template <>                                                                                     \
  struct host::Describe<host::stock::dialog::T> {                                                 \
    static host::TypeDesc describe(host::TypeRegistry& types) {                                   \
      return types.add({#T, host::Record{host::schema_record_fields<host::stock::dialog::T>(types)}, ""}); \
    }                                                                                             \
  };
DIALOG_DESCRIBE_OPTIONS(OpenDialogOptions)
DIALOG_DESCRIBE_OPTIONS(SaveDialogOptions)
#undef DIALOG_DESCRIBE_OPTIONS

namespace host::stock {
namespace {

using dialog::DialogFilter;
using dialog::OpenDialogOptions;
using dialog::SaveDialogOptions;

using Answer = std::expected<std::optional<std::string>, std::string>;

// An extension becomes a file name pattern: it may hold no glob character, separator or dot in front,
// so that it matches what it says; "*" alone matches every file.
bool valid_extension(std::string_view extension) {
  if (extension == "*") return true;
  if (extension.empty() || extension.size() > 64 || extension.front() == '.') return false;
  if (!base::is_valid_utf8(extension)) return false;
  return extension.find_first_of(std::string_view("*?[]\\/\0", 7)) == std::string_view::npos;
}

std::expected<std::vector<FileFilter>, std::string> file_filters(std::optional<std::vector<DialogFilter>> given) {
  std::vector<FileFilter> filters;
  for (auto& filter : given.value_or(std::vector<DialogFilter>{})) {
    for (const auto& extension : filter.extensions)
      if (!valid_extension(extension)) return std::unexpected("invalid file name extension in a filter: " + extension);
    filters.push_back({std::move(filter.name), std::move(filter.extensions)});
  }
  return filters;
}

// Shows the chooser, modal to the calling window, and waits for its answer. A chooser dropped
// unanswered (the event loop ended) counts as cancelled.
Task<Answer> choose(const Call& call, FileDialog dialog) {
  dialog.parent = call.window_label();
  auto [sender, receiver] = async::oneshot<std::optional<std::string>>();
  auto slot = std::make_shared<std::optional<async::OneshotSender<std::optional<std::string>>>>(std::move(sender));
  call.app.desktop_services().show_file_dialog(std::move(dialog), [slot](std::optional<std::string> path) {
    if (*slot) (void)std::move(**slot).send(std::move(path));
  });
  slot.reset();
  auto answer = co_await receiver.recv();
  if (!answer || !*answer) co_return std::nullopt;
  // The page reads JSON text: a name in another encoding cannot reach it as it is.
  if (!base::is_valid_utf8(**answer))
    co_return std::unexpected(std::string("The chosen file's name is not valid UTF-8. Rename it, then choose it again."));
  co_return std::move(*answer);
}

// A file the user chose is one the page was given: for the rest of the run the asset scope holds it,
// so that the readers of files outside the vault (an import's metadata, say) take it.
void grant_chosen_file(const Call& call, const Answer& answer) {
  if (!answer || !*answer) return;
  auto scope = call.app.try_state<std::shared_ptr<AssetScope>>();
  if (scope && *scope) (void)(*scope)->allow_file(**answer, "/");
}

// The back end's record of the answer: what this window's commands may then read or write.
void record_pick(const Call& call, PickedFiles::Kind kind, const Answer& answer) {
  if (!answer || !*answer) return;
  if (auto picked = call.app.try_state<PickedFiles>()) picked->record(call.window_label(), kind, **answer);
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The page's default path when it is a full one; else the folder the chooser starts in (with the
// page's name proposed in it when saving).
std::optional<std::string> start_path(const Call& call, const DialogOptions& options, bool saving,
                                      std::optional<std::string> given) {
  if (given && !given->empty() && given->front() == '/') return given;
  std::optional<std::filesystem::path> folder;
  if (saving && options.save_folder) folder = options.save_folder(call.app);
  else if (!saving)
    if (auto picked = call.app.try_state<PickedFiles>()) folder = picked->last_folder(call.window_label());
  if (!folder || !is_folder(*folder)) folder = options.home;
  if (!folder) return given;
  const std::string name = saving && given ? std::filesystem::path(*given).filename().string() : std::string();
  return (name.empty() ? *folder : *folder / name).string();
}

}  // namespace

Plugin dialog_plugin(DialogOptions options) {
  auto shared = std::make_shared<const DialogOptions>(std::move(options));
  Plugin plugin;
  plugin.name = "dialog";
  plugin.setup = [](AppHandle app) -> std::expected<void, Error> {
    if (!app.try_state<PickedFiles>()) app.manage_shared(std::make_shared<PickedFiles>());
    return {};
  };
  plugin.commands.add(
      "open", {"options"},
      [shared](const Call& call, OpenDialogOptions options) -> Task<Answer> {
        auto filters = file_filters(std::move(options.filters));
        if (!filters) co_return std::unexpected(filters.error());
        // Named, not a temporary in the awaited call: g++ 12 mishandles those in coroutines.
        FileDialog dialog{.kind = options.directory.value_or(false) ? FileDialog::Kind::open_folder
                                                                    : FileDialog::Kind::open_file,
                          .title = options.title.value_or(""),
                          .filters = std::move(*filters),
                          .default_path = start_path(call, *shared, false, std::move(options.default_path))};
        const bool file = dialog.kind == FileDialog::Kind::open_file;
        auto answer = co_await choose(call, std::move(dialog));
        if (file) grant_chosen_file(call, answer);
        record_pick(call, file ? PickedFiles::Kind::opened : PickedFiles::Kind::folder, answer);
        co_return answer;
      },
      "Lets the user choose one file, or a folder with `directory`; answers its path, or null when cancelled.");
  plugin.commands.add(
      "save", {"options"},
      [shared](const Call& call, SaveDialogOptions options) -> Task<Answer> {
        auto filters = file_filters(std::move(options.filters));
        if (!filters) co_return std::unexpected(filters.error());
        FileDialog dialog{.kind = FileDialog::Kind::save,
                          .title = options.title.value_or(""),
                          .filters = std::move(*filters),
                          .default_path = start_path(call, *shared, true, std::move(options.default_path))};
        auto answer = co_await choose(call, std::move(dialog));
        record_pick(call, PickedFiles::Kind::saved, answer);
        co_return answer;
      },
      "Lets the user choose where to save a file (asking before replacing one); answers its path, or null when cancelled.");
  plugin.commands.add(
      "available", {},
      [](const Call& call) {
        const auto* headless = virtual_desktop(call.app.backend());
        return headless == nullptr || headless->answers_file_dialogs();
      },
      "Whether the user sees the file choosers: false in a browser tab (the headless mode), whose page uses the "
      "browser's own file picker and downloads instead.");
  return plugin;
}

}  // namespace host::stock
