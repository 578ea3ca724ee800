#include "fs-sync-plugin/plugin.hpp"

#include "blocking.hpp"
#include "commands.hpp"
#include "fs-sync-plugin/upload.hpp"
#include "fs-sync-plugin/vault.hpp"
#include "type_descriptions.hpp"

#include <fs-sync-core/session_folder.hpp>
#include <host/call.hpp>

#include <expected>
#include <string>

namespace fs_sync_plugin {

void add_session_commands(host::CommandTable& table) {
  table
      .add("session_dir", {"session_id"},
            [](const host::Call& call, std::string session_id) -> host::Task<std::expected<std::string, std::string>> {
              // An existing directory must lie inside the vault; an absent one is named as it would be made.
              auto opened = open_session_dir(call.app, session_id);
              if (opened) co_return path_text(opened->path());
              if (!is_absent(opened.error())) co_return std::unexpected(opened.error().to_string());
              auto dir = resolve_session_dir(call.app, session_id);
              if (!dir) co_return std::unexpected(dir.error());
              co_return path_text(*dir);
            },
            "The session's directory below the vault's sessions directory (it need not exist).")
      .add("load_session_content", {"session_id"},
           [](const host::Call& call,
              std::string session_id) -> host::Task<std::expected<fs_sync_core::SessionContentData, std::string>> {
             using Content = std::expected<fs_sync_core::SessionContentData, std::string>;
             auto dir = open_session_dir(call.app, session_id);
             if (!dir && !is_absent(dir.error())) co_return std::unexpected(dir.error().to_string());
             auto read = [id = std::move(session_id), dir = std::move(dir)]() -> Content {
               if (!dir) return fs_sync_core::SessionContentData{.session_id = id};
               return fs_sync_core::read_session_folder(id, *dir);
             };
             auto answer = co_await on_blocking_pool(std::move(read));
             co_return answer;
           },
           "Everything the session's folder holds for the editor: meta, memo, transcript and notes.");
}

host::Plugin init_fs_sync_plugin() {
  host::Plugin plugin;
  plugin.name = "fs-sync";
  add_document_commands(plugin.commands);
  add_session_commands(plugin.commands);
  add_folder_commands(plugin.commands);
  add_audio_commands(plugin.commands);
  add_import_commands(plugin.commands);
  add_attachment_commands(plugin.commands);
  plugin.commands.event(kAudioImportEvent);
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    register_session_uploads(app);
    return {};
  };
  return plugin;
}

}  // namespace fs_sync_plugin
