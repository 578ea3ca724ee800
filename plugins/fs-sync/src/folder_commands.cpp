// The user folders below the sessions directory, session moves, and the directories the front end
// keeps its own files in (entity_dir, chat_dir). Each does its file work inside its own task.
#include "commands.hpp"

#include "fs-sync-plugin/vault.hpp"
#include "type_descriptions.hpp"

#include <fs-sync-core/folders.hpp>
#include <fs-sync-core/layout.hpp>

namespace fs_sync_plugin {

namespace fs = std::filesystem;
using fs_sync_core::ListFoldersResult;
using fs_sync_core::MoveSessionResult;
using fs_sync_core::RenameFolderResult;

namespace {

template <class T>
using Answer = std::expected<T, std::string>;

template <class T>
Answer<T> text_of(fs_sync_core::VaultResult<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

// A vault library operation on the sessions directory, its failure as text.
template <class F>
auto on_sessions_dir(const host::AppHandle& app, F operation) -> decltype(text_of(operation(fs::path()))) {
  auto sessions = resolve_sessions_dir(app);
  if (!sessions) return std::unexpected(sessions.error());
  return text_of(operation(*sessions));
}

// The vault base joined with a folder path the front end sends; an absolute one or one with ".."
// would lead out of the vault, so it is read by the folder-path rules ("Path error: <code>"), and
// the result must lie in one of the vault's folders (not the base, not the application's own
// folders beside them).
Answer<std::string> vault_subdir(const host::AppHandle& app, const fs::path& under, std::string_view name) {
  auto base = vault_base_dir(app);
  if (!base) return std::unexpected(base.error());
  auto folder = fs_sync_core::normalize_folder_path(name);
  if (!folder) return std::unexpected(folder.error().to_string());
  const fs::path relative = under / *folder;
  auto inside = fs_sync_core::resolve_vault_path(*base, relative.string(), fs_sync_core::VaultPathKind::directory);
  if (!inside) return std::unexpected(inside.error().to_string());
  return path_text(*base / relative);
}

}  // namespace

void add_folder_commands(host::CommandTable& table) {
  table
      .add("list_folders", {},
           [](const host::Call& call) -> host::Task<Answer<ListFoldersResult>> {
             auto sessions = resolve_sessions_dir(call.app);
             if (!sessions) co_return std::unexpected(sessions.error());
             co_return fs_sync_core::list_vault_folders(*sessions);
           },
           "The user folders that hold sessions, and the folder of every session.")
      .add("move_session", {"session_id", "from_folder_path", "target_folder_path"},
           [](const host::Call& call, std::string session_id, std::string from,
              std::string target) -> host::Task<Answer<MoveSessionResult>> {
             co_return on_sessions_dir(call.app, [&](const fs::path& sessions) {
               return fs_sync_core::move_session_folder(sessions, session_id, from, target);
             });
           },
           "Moves a session's folder from one user folder to another (\"\" is the top level).")
      .add("create_folder", {"folder_path"},
           [](const host::Call& call, std::string folder_path) -> host::Task<Answer<void>> {
             co_return on_sessions_dir(call.app, [&](const fs::path& sessions) {
               return fs_sync_core::create_vault_folder(sessions, folder_path);
             });
           },
           "Creates a user folder with its missing parents; an existing one is left as it is.")
      .add("rename_folder", {"old_path", "new_path"},
           [](const host::Call& call, std::string old_path, std::string new_path) -> host::Task<Answer<RenameFolderResult>> {
             co_return on_sessions_dir(call.app, [&](const fs::path& sessions) {
               return fs_sync_core::rename_vault_folder(sessions, old_path, new_path);
             });
           },
           "Renames or moves a user folder; answers the new folder of every session below it.")
      .add("delete_folder", {"folder_path"},
           [](const host::Call& call, std::string folder_path) -> host::Task<Answer<void>> {
             co_return on_sessions_dir(call.app, [&](const fs::path& sessions) {
               return fs_sync_core::delete_vault_folder(sessions, folder_path);
             });
           },
           "Removes a user folder that holds no session.")
      .add("delete_session_folder", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<Answer<void>> {
             co_return on_sessions_dir(call.app, [&](const fs::path& sessions) {
               return fs_sync_core::delete_session_dir(sessions, session_id);
             });
           },
           "Removes the session's folder with everything in it.")
      .add("chat_dir", {"chat_group_id"},
           [](const host::Call& call, std::string chat_group_id) -> host::Task<Answer<std::string>> {
             co_return vault_subdir(call.app, "chats", chat_group_id);
           },
           "The vault's directory of one chat group (not created).")
      .add("entity_dir", {"dir_name"},
           [](const host::Call& call, std::string dir_name) -> host::Task<Answer<std::string>> {
             co_return vault_subdir(call.app, "", dir_name);
           },
           "A directory of the vault by its folder path (not created).");
}

}  // namespace fs_sync_plugin
