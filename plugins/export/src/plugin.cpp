#include "export-plugin/plugin.hpp"

#include "download.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <export-core/input_bounds.hpp>
#include <export-core/markup.hpp>
#include <host/call.hpp>
#include <host/picked_files.hpp>
#include <platform/dirs.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <storage/atomic_write.hpp>

#include <utility>

namespace export_plugin {

namespace {

constexpr const char* kTarget = "export";

ExportError refusal(std::string text) { return ExportError{ExportError::Kind::refused, std::move(text)}; }

// The folders as they stand now: the export folder is a setting and may change between two exports.
std::expected<ExportFolders, ExportError> current_folders(const host::AppHandle& app, const std::string& window) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) return std::unexpected(refusal("Export refused: the app's folders are not known yet."));
  return ExportFolders{.export_folder = current_export_folder(app), .data_folder = snapshot->base,
                       .chosen = save_choices(app, window)};
}

// Sets general.export_directory, which a page's save of the settings cannot.
async::Task<std::expected<void, settings_plugin::SettingsError>> store_export_folder(settings_plugin::StartupSnapshot snapshot,
                                                                                     std::string folder) {
  // Named, not temporaries in the awaiting statement (g++ 12).
  std::string section = "general";
  std::string member = "export_directory";
  nlohmann::json value = std::move(folder);
  co_return co_await settings_plugin::set_settings_member(std::move(snapshot), std::move(section), std::move(member),
                                                          std::move(value));
}

// The folder the user chose in this window's folder chooser, or the folder of a file they chose in its
// save chooser, becomes the export folder.
async::Task<std::expected<std::string, std::string>> keep_export_folder(host::AppHandle app, std::string window,
                                                                        std::string path) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) co_return std::unexpected(std::string("The export folder cannot be kept: the app's folders are not known yet."));
  const std::filesystem::path given(path);
  std::optional<std::filesystem::path> chosen;
  if (host::was_picked(app, window, host::PickedFiles::Kind::folder, given)) chosen = given;
  else if (host::was_chosen_for_saving(app, window, given)) chosen = given.parent_path();
  if (!chosen) {
    co_return std::unexpected(std::string(
        "Only a folder you chose in a file dialog can become the export folder. Choose the folder in Settings or when you export."));
  }
  auto folder = folder_to_keep(*chosen, snapshot->base);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  settings_plugin::StartupSnapshot settings = *snapshot;
  std::string kept_folder = folder->string();
  auto kept = co_await store_export_folder(std::move(settings), std::move(kept_folder));
  if (!kept) co_return std::unexpected("The export folder was not kept: " + kept.error().to_string());
  co_return folder->string();
}

// Back to asking where each export goes. Clearing only narrows where exports may be written, so any
// page of a window with the command may ask for it.
async::Task<std::expected<std::nullptr_t, std::string>> clear_export_folder(host::AppHandle app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) co_return std::unexpected(std::string("The export folder cannot be cleared: the app's folders are not known yet."));
  settings_plugin::StartupSnapshot settings = *snapshot;
  std::string none;
  auto cleared = co_await store_export_folder(std::move(settings), std::move(none));
  if (!cleared) co_return std::unexpected("The export folder was not cleared: " + cleared.error().to_string());
  co_return nullptr;
}

}  // namespace

std::string ExportError::to_string() const {
  switch (kind) {
    case Kind::io:
    case Kind::refused: return message;
    case Kind::compile: return "typst compile error: " + message;
    case Kind::pdf: return "typst PDF error: " + message;
  }
  return message;
}

async::Task<std::expected<std::string, ExportError>> typeset_pdf(export_core::ExportInput input,
                                                                 export_core::Typesetter typesetter) {
  if (auto bounded = export_core::check_export_bounds(input); !bounded) {
    co_return std::unexpected(refusal(std::move(bounded.error())));
  }
  std::string markup = export_core::render_export_markup(input);
  auto compiled = co_await export_core::compile_markup_to_pdf(std::move(markup), std::move(typesetter));
  if (!compiled) {
    using CompileKind = export_core::CompileError::Kind;
    const auto kind = compiled.error().kind == CompileKind::pdf    ? ExportError::Kind::pdf
                      : compiled.error().kind == CompileKind::busy ? ExportError::Kind::refused
                                                                   : ExportError::Kind::compile;
    co_return std::unexpected(ExportError{kind, std::move(compiled.error().diagnostics)});
  }
  co_return std::move(*compiled);
}

async::Task<std::expected<std::filesystem::path, ExportError>> export_pdf(std::string path, export_core::ExportInput input,
                                                                          ExportFolders folders, export_core::Typesetter typesetter) {
  auto resolve = [path = std::move(path), folders = std::move(folders)] { return resolve_export_target(path, folders); };
  auto target = co_await async::run_blocking(std::move(resolve));
  if (!target) co_return std::unexpected(refusal(std::move(target.error())));
  auto pdf = co_await typeset_pdf(std::move(input), std::move(typesetter));
  if (!pdf) co_return std::unexpected(std::move(pdf.error()));
  auto write = [target = std::move(*target), pdf = std::move(*pdf)] { return write_export_file(target, pdf); };
  auto written = co_await async::run_blocking(std::move(write));
  if (!written) co_return std::unexpected(ExportError{ExportError::Kind::io, written.error().to_string()});
  co_return std::move(*written);
}

std::optional<std::filesystem::path> current_export_folder(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) return std::nullopt;
  auto settings = settings_plugin::read_settings_document(settings_plugin::settings_file_path(snapshot->base));
  return export_folder_from_settings(settings.value_or(nlohmann::json::object()));
}

std::optional<std::filesystem::path> save_chooser_folder(const host::AppHandle& app) {
  if (auto kept = current_export_folder(app)) return kept;
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / "Documents";
}

SaveChoices save_choices(const host::AppHandle& app, std::string window) {
  return [app, window = std::move(window)](const std::filesystem::path& path) {
    switch (host::take_save_pick(app, window, path)) {
      case host::SavePick::this_file: return SaveChoice::this_file;
      case host::SavePick::without_extension: return SaveChoice::with_extension_added;
      case host::SavePick::none: break;
    }
    return SaveChoice::none;
  };
}

host::Plugin init_export_plugin(ExportOptions options) {
  auto typesetter = std::make_shared<export_core::Typesetter>(std::move(options.typesetter));
  host::Plugin plugin;
  plugin.name = "export";
  if (options.temp_root) {
    typesetter->temp_root = *options.temp_root;
    plugin.setup = [root = *options.temp_root](host::AppHandle) -> std::expected<void, host::Error> {
      // Without it each export says why its folder cannot be made; the app runs on.
      auto swept = export_core::prepare_temp_root(root);
      if (!swept) base::log::warn(kTarget, "typesetter_folder_unavailable", {{"error", swept.error()}});
      else if (*swept > 0) base::log::info(kTarget, "typesetter_folders_swept", {{"count", *swept}});
      return {};
    };
  }
  plugin.commands.add(
      "export", {"path", "input"},
      [typesetter](const host::Call& call, std::string path,
                   export_core::ExportInput input) -> host::Task<std::expected<std::string, std::string>> {
        auto read_folders = [app = call.app, window = call.window_label()] { return current_folders(app, window); };
        auto folders = co_await async::run_blocking(std::move(read_folders));
        if (!folders) co_return std::unexpected(folders.error().to_string());
        export_core::Typesetter mine = *typesetter;
        auto exported = co_await export_pdf(std::move(path), std::move(input), std::move(*folders), std::move(mine));
        if (!exported) co_return std::unexpected(exported.error().to_string());
        co_return exported->string();
      },
      "Typesets a meeting's memo, notes and transcript as an A4 PDF and writes it to `path`: a \".pdf\" file chosen "
      "in the save dialog (replaced when it exists), or a new file directly in the export folder (the first free "
      "name, \"<name> (2).pdf\" and so on, when one is taken). Answers the path written.");
  plugin.commands.add(
      "keep_export_folder", {"path"},
      [](const host::Call& call, std::string path) -> host::Task<std::expected<std::string, std::string>> {
        host::AppHandle app = call.app;
        std::string window = call.window_label();
        co_return co_await keep_export_folder(std::move(app), std::move(window), std::move(path));
      },
      "Makes `path`, a folder the user chose in this window's folder dialog, or the folder of a file the user "
      "chose in its save dialog, the export folder; answers the folder.");
  plugin.commands.add(
      "clear_export_folder", {},
      [](const host::Call& call) -> host::Task<std::expected<std::nullptr_t, std::string>> {
        host::AppHandle app = call.app;
        co_return co_await clear_export_folder(std::move(app));
      },
      "Forgets the export folder: each export asks where to save it again.");
  add_download_command(plugin.commands, typesetter);
  return plugin;
}

}  // namespace export_plugin
