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
  auto folder = current_export_folder(app);
  if (!folder) return std::unexpected(refusal("Export refused: there is no export folder (no home folder is known)."));
  auto chosen = [app, window](const std::filesystem::path& path) {
    return host::was_chosen_for_saving(app, window, path);
  };
  return ExportFolders{.export_folder = std::move(*folder), .data_folder = snapshot->base, .chosen = std::move(chosen)};
}

// The folder of a file the user chose in this window's save chooser becomes the export folder.
async::Task<std::expected<std::string, std::string>> keep_export_folder(host::AppHandle app, std::string window,
                                                                        std::string path) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) co_return std::unexpected(std::string("The export folder cannot be kept: the app's folders are not known yet."));
  if (!host::was_chosen_for_saving(app, window, path)) {
    co_return std::unexpected(std::string(
        "Only a folder you chose in the save dialog can become the export folder. Export again and choose the folder there."));
  }
  auto folder = folder_to_keep(path, snapshot->base);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  // Named, not temporaries in the awaiting statement (g++ 12).
  settings_plugin::StartupSnapshot settings = *snapshot;
  std::string section = "general";
  std::string member = "export_directory";
  nlohmann::json value = folder->string();
  auto kept = co_await settings_plugin::set_settings_member(std::move(settings), std::move(section), std::move(member),
                                                            std::move(value));
  if (!kept) co_return std::unexpected("The export folder was not kept: " + kept.error().to_string());
  co_return folder->string();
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

async::Task<std::expected<void, ExportError>> export_pdf(std::string path, export_core::ExportInput input,
                                                         ExportFolders folders, export_core::Typesetter typesetter) {
  auto resolve = [path = std::move(path), folders = std::move(folders)] { return resolve_export_target(path, folders); };
  auto target = co_await async::run_blocking(std::move(resolve));
  if (!target) co_return std::unexpected(refusal(std::move(target.error())));
  auto pdf = co_await typeset_pdf(std::move(input), std::move(typesetter));
  if (!pdf) co_return std::unexpected(std::move(pdf.error()));
  const storage::WriteOptions existing_directory{.create_parents = false};
  auto written = co_await storage::write_file_atomic_async(std::move(*target), std::move(*pdf), existing_directory);
  if (!written) co_return std::unexpected(ExportError{ExportError::Kind::io, written.error().to_string()});
  co_return std::expected<void, ExportError>{};
}

std::optional<std::filesystem::path> current_export_folder(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) return std::nullopt;
  auto settings = settings_plugin::read_settings_document(settings_plugin::settings_file_path(snapshot->base));
  return export_folder_from_settings(settings.value_or(nlohmann::json::object()), platform::home_dir());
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
                   export_core::ExportInput input) -> host::Task<std::expected<void, std::string>> {
        auto read_folders = [app = call.app, window = call.window_label()] { return current_folders(app, window); };
        auto folders = co_await async::run_blocking(std::move(read_folders));
        if (!folders) co_return std::unexpected(folders.error().to_string());
        export_core::Typesetter mine = *typesetter;
        auto exported = co_await export_pdf(std::move(path), std::move(input), std::move(*folders), std::move(mine));
        if (!exported) co_return std::unexpected(exported.error().to_string());
        co_return std::expected<void, std::string>{};
      },
      "Typesets a meeting's memo, notes and transcript as an A4 PDF and writes it to `path`, a \".pdf\" file in "
      "the export folder or one chosen in the save dialog, replacing an earlier PDF there.");
  plugin.commands.add(
      "keep_export_folder", {"path"},
      [](const host::Call& call, std::string path) -> host::Task<std::expected<std::string, std::string>> {
        host::AppHandle app = call.app;
        std::string window = call.window_label();
        co_return co_await keep_export_folder(std::move(app), std::move(window), std::move(path));
      },
      "Makes the folder of `path`, a file the user chose in this window's save dialog, the export folder; "
      "answers the folder.");
  add_download_command(plugin.commands, typesetter);
  return plugin;
}

}  // namespace export_plugin
