#include "opener2-plugin/plugin.hpp"

#include "launch.hpp"
#include "opener2-plugin/targets.hpp"

#include <async/task.hpp>
#include <export-plugin/export_target.hpp>
#include <host/call.hpp>
#include <host/picked_files.hpp>
#include <settings-plugin/plugin.hpp>

namespace opener2_plugin {

namespace fs = std::filesystem;

namespace {

using Answer = std::expected<std::nullptr_t, std::string>;

async::Task<std::expected<OpenScope, std::string>> openable_scope(host::AppHandle app, std::string window) {
  auto vault = settings_plugin::vault_base(app);
  if (!vault) co_return std::unexpected("path error: " + vault.error().to_string());
  // Opened, saved (with the extension the page added, as the export wrote it) or a folder chosen.
  auto picked = [app, window](const fs::path& path) {
    using Kind = host::PickedFiles::Kind;
    return host::was_picked(app, window, Kind::opened, path) || host::was_picked(app, window, Kind::folder, path) ||
           host::was_chosen_for_saving(app, window, path);
  };
  OpenScope scope{.vault = *vault, .export_folder = std::nullopt, .picked = std::move(picked)};
  auto settings = co_await settings_plugin::load(app);
  if (settings) scope.export_folder = export_plugin::export_folder_from_settings(*settings);
  co_return scope;
}

async::Task<Answer> open_url(host::AppHandle app, std::string url, std::optional<std::string> open_with) {
  if (auto allowed = check_open_with(open_with); !allowed) co_return std::unexpected(allowed.error());
  if (auto allowed = check_url(url); !allowed) co_return std::unexpected(allowed.error());
  if (auto started = start_xdg_open(app.executor(), url); !started) co_return std::unexpected(started.error());
  co_return nullptr;
}

async::Task<Answer> open_path(host::AppHandle app, std::string window, std::string path, std::optional<std::string> open_with) {
  if (auto allowed = check_open_with(open_with); !allowed) co_return std::unexpected(allowed.error());
  auto scope = co_await openable_scope(app, std::move(window));
  if (!scope) co_return std::unexpected(scope.error());
  auto target = resolve_openable_path(*scope, path);
  if (!target) co_return std::unexpected(target.error());
  if (auto started = start_xdg_open(app.executor(), target->string()); !started) co_return std::unexpected(started.error());
  co_return nullptr;
}

async::Task<Answer> reveal_item_in_dir(host::AppHandle app, std::string window, std::string path) {
  auto scope = co_await openable_scope(app, std::move(window));
  if (!scope) co_return std::unexpected(scope.error());
  auto revealed = resolve_revealable_path(*scope, path);
  if (!revealed) co_return std::unexpected(revealed.error());
  const fs::path item = std::move(*revealed);
  // The handle and the folder are named: g++ 12 destroys temporaries of a co_await expression twice.
  auto asking = async::spawn_blocking([item] { return show_item_in_file_manager(item); });
  auto shown = co_await asking.join();
  if (shown && *shown) co_return nullptr;
  const std::string folder = item.parent_path().string();
  auto started = start_xdg_open(app.executor(), folder);
  if (!started) co_return std::unexpected(started.error());
  co_return nullptr;
}

}  // namespace

host::Plugin init_opener2_plugin() {
  host::Plugin plugin;
  plugin.name = "opener2";
  // The front end's bindings turn each outcome into an ok-or-error result.
  plugin.commands.declare_error_types()
      .add("open_url", {"url", "open_with"},
           [](const host::Call& call, std::string url, std::optional<std::string> open_with) -> host::Task<Answer> {
             co_return co_await open_url(call.app, std::move(url), std::move(open_with));
           },
           "Opens an http, https or mailto link with the system's default handler.")
      .add("open_path", {"path", "open_with"},
           [](const host::Call& call, std::string path, std::optional<std::string> open_with) -> host::Task<Answer> {
             std::string window = call.window_label();
             co_return co_await open_path(call.app, std::move(window), std::move(path), std::move(open_with));
           },
           "Opens a file or folder of the vault or the export folder with the system's default handler.")
      .add("reveal_item_in_dir", {"path"},
           [](const host::Call& call, std::string path) -> host::Task<Answer> {
             std::string window = call.window_label();
             co_return co_await reveal_item_in_dir(call.app, std::move(window), std::move(path));
           },
           "Shows an existing item of the vault, the export folder or the files the user picked selected in the file "
           "manager, else opens its folder.");
  return plugin;
}

}  // namespace opener2_plugin
