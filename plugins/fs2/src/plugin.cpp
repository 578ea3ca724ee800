#include "fs2-plugin/plugin.hpp"

#include "fs2-plugin/scope.hpp"

#include <export-plugin/plugin.hpp>
#include <host/call.hpp>
#include <settings-plugin/plugin.hpp>
#include <storage/atomic_write.hpp>
#include <storage/io_error.hpp>
#include <storage/read_text.hpp>

#include <sys/stat.h>

namespace fs2_plugin {

namespace fs = std::filesystem;

namespace {

using Answer = std::expected<std::nullptr_t, std::string>;

std::expected<fs::path, Fs2Error> vault_folder(const host::AppHandle& app) {
  auto vault = settings_plugin::vault_base(app);
  if (!vault) return std::unexpected(Fs2Error::io(vault.error().to_string()));
  return fs::path(*vault);
}

std::string io_text(std::error_code code) { return storage::IoError::from_code(code).message; }

std::expected<std::string, std::string> read_text(const host::AppHandle& app, const std::string& path) {
  auto vault = vault_folder(app);
  if (!vault) return std::unexpected(vault.error().to_string());
  auto file = resolve_readable(*vault, path);
  if (!file) return std::unexpected(file.error().to_string());
  auto text = storage::read_text_file(*file);
  if (!text) return std::unexpected(text.error().message);
  if (!*text) return std::unexpected(io_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  return std::move(**text);
}

Answer remove_entry(const host::AppHandle& app, const std::string& path) {
  auto vault = vault_folder(app);
  if (!vault) return std::unexpected(vault.error().to_string());
  auto entry = resolve_removable(*vault, path);
  if (!entry) return std::unexpected(entry.error().to_string());
  std::error_code error;
  if (!fs::exists(fs::status(*entry, error))) return nullptr;  // nothing there, or a link to nothing
  const auto own = fs::symlink_status(*entry, error);
  if (error) return std::unexpected(io_text(error));
  // A link is removed itself, never what it leads to; a folder with all it holds.
  if (fs::is_directory(own)) fs::remove_all(*entry, error);
  else fs::remove(*entry, error);
  if (error) return std::unexpected(io_text(error));
  return nullptr;
}

async::Task<std::expected<std::string, std::string>> write_text(host::AppHandle app, std::string window, std::string path,
                                                                 std::string content) {
  auto vault = vault_folder(app);
  if (!vault) co_return std::unexpected(vault.error().to_string());
  WriteScope scope{.vault = *vault, .chosen = export_plugin::save_choices(app, window)};
  auto settings = co_await settings_plugin::load(app);
  if (settings) scope.export_folder = export_plugin::export_folder_from_settings(*settings);
  auto target = resolve_write_target(scope, path);
  if (!target) co_return std::unexpected(target.error().to_string());
  if (target->replace) {
    // The vault's missing folders are made.
    auto written = storage::write_file_atomic(target->path, content);
    if (!written) co_return std::unexpected(written.error().message);
    co_return target->path.string();
  }
  auto written = export_plugin::write_export_file(*target, content);
  if (!written) co_return std::unexpected(written.error().message);
  co_return written->string();
}

}  // namespace

host::Plugin init_fs2_plugin() {
  host::Plugin plugin;
  plugin.name = "fs2";
  plugin.commands
      .add("read_text_file", {"path"},
           [](const host::Call& call, std::string path) -> host::Task<std::expected<std::string, std::string>> {
             co_return read_text(call.app, path);
           },
           "The whole text of a file in the vault's folders.")
      .add("write_text_file", {"path", "content"},
           [](const host::Call& call, std::string path, std::string content) -> host::Task<std::expected<std::string, std::string>> {
             host::AppHandle app = call.app;
             std::string window = call.window_label();
             co_return co_await write_text(std::move(app), std::move(window), std::move(path), std::move(content));
           },
           "Writes a text file in the vault's folders or at a file chosen in the save dialog, replacing it whole, or "
           "as a new Markdown file in the export folder (the first free name, \"<name> (2).md\" and so on, when one "
           "is taken); answers the path written.")
      .add("remove", {"path"},
           [](const host::Call& call, std::string path) -> host::Task<Answer> { co_return remove_entry(call.app, path); },
           "Removes a file, a link or a folder with its contents below the vault's folders (never one of those folders).");
  return plugin;
}

}  // namespace fs2_plugin
