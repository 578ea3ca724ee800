// A session's attachments and a folder's materials: saved, listed, read and removed on the blocking
// pool. The session family's files are added to the asset scope, so the page can show them by URL.
#include "commands.hpp"

#include "blocking.hpp"
#include "fs-sync-plugin/vault.hpp"
#include "type_descriptions.hpp"

#include <base/log.hpp>
#include <fs-sync-core/attachments.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace fs_sync_plugin {

namespace fs = std::filesystem;
using fs_sync_core::AttachmentInfo;
using fs_sync_core::AttachmentSaveResult;

namespace {

template <class T>
using Answer = std::expected<T, std::string>;
using Bytes = std::vector<std::uint8_t>;

std::string_view as_text(const Bytes& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

// `operation(sessions directory)` on the blocking pool, its failure as text.
template <class T, class F>
host::Task<Answer<T>> on_sessions_pool(host::AppHandle app, F operation) {
  auto job = [app, operation = std::move(operation)]() -> Answer<T> {
    auto sessions = resolve_sessions_dir(app);
    if (!sessions) return std::unexpected(sessions.error());
    auto result = operation(*sessions);
    if (!result) return std::unexpected(result.error().to_string());
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
  };
  Answer<T> answer = co_await on_blocking_pool(std::move(job));
  co_return answer;
}

Answer<Bytes> bytes_of(Answer<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return Bytes(text->begin(), text->end());
}

}  // namespace

void add_attachment_commands(host::CommandTable& table) {
  table
      .add("attachment_save", {"session_id", "data", "filename"},
           [](const host::Call& call, std::string session_id, Bytes data,
              std::string filename) -> host::Task<Answer<AttachmentSaveResult>> {
             auto operation = [id = std::move(session_id), data = std::move(data), name = std::move(filename)](const fs::path& s) {
                   return fs_sync_core::save_session_attachment(s, id, as_text(data), name);
                 };
             Answer<AttachmentSaveResult> saved = co_await on_sessions_pool<AttachmentSaveResult>(call.app, std::move(operation));
             if (!saved) co_return saved;
             if (auto allowed = allow_vault_asset(call.app, saved->path); !allowed) co_return std::unexpected(allowed.error());
             co_return saved;
           },
           "Stores a file in the session's attachments under a free name; loadable by asset URL.")
      .add("attachment_list", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<Answer<std::vector<AttachmentInfo>>> {
             auto operation = [id = std::move(session_id)](const fs::path& s) { return fs_sync_core::list_session_attachments(s, id); };
             Answer<std::vector<AttachmentInfo>> listed = co_await on_sessions_pool<std::vector<AttachmentInfo>>(call.app, std::move(operation));
             if (!listed) co_return listed;
             std::vector<AttachmentInfo> shown;
             for (auto& info : *listed) {
               if (auto allowed = allow_vault_asset(call.app, info.path); !allowed) {
                 base::log::warn("fs_sync", "attachment_asset_scope_allow_failed", {{"path", info.path}, {"error", allowed.error()}});
                 continue;
               }
               shown.push_back(std::move(info));
             }
             co_return shown;
           },
           "The session's attachments, each loadable by asset URL.")
      .add("attachment_read", {"session_id", "attachment_id"},
           [](const host::Call& call, std::string session_id, std::string attachment_id) -> host::Task<Answer<Bytes>> {
             auto operation = [id = std::move(session_id), name = std::move(attachment_id)](const fs::path& s) {
               return fs_sync_core::read_session_attachment(s, id, name);
             };
             Answer<std::string> read = co_await on_sessions_pool<std::string>(call.app, std::move(operation));
             co_return bytes_of(std::move(read));
           },
           "The bytes of one attachment of the session.")
      .add("attachment_remove", {"session_id", "attachment_id"},
           [](const host::Call& call, std::string session_id, std::string attachment_id) -> host::Task<Answer<void>> {
             auto operation = [id = std::move(session_id), name = std::move(attachment_id)](const fs::path& s) {
               return fs_sync_core::remove_session_attachment(s, id, name);
             };
             Answer<void> answer = co_await on_sessions_pool<void>(call.app, std::move(operation));
             co_return answer;
           },
           "Removes one attachment of the session; a missing one is no failure.")
      .add("folder_attachment_save", {"folder_path", "data", "filename"},
           [](const host::Call& call, std::string folder_path, Bytes data,
              std::string filename) -> host::Task<Answer<AttachmentSaveResult>> {
             auto operation = [folder = std::move(folder_path), data = std::move(data), name = std::move(filename)](const fs::path& s) {
                   return fs_sync_core::save_folder_material(s, folder, as_text(data), name);
                 };
             Answer<AttachmentSaveResult> answer = co_await on_sessions_pool<AttachmentSaveResult>(call.app, std::move(operation));
             co_return answer;
           },
           "Stores a file in the folder's materials under a free name.")
      .add("folder_attachment_list", {"folder_path"},
           [](const host::Call& call, std::string folder_path) -> host::Task<Answer<std::vector<AttachmentInfo>>> {
             auto operation = [folder = std::move(folder_path)](const fs::path& s) { return fs_sync_core::list_folder_materials(s, folder); };
             Answer<std::vector<AttachmentInfo>> answer = co_await on_sessions_pool<std::vector<AttachmentInfo>>(call.app, std::move(operation));
             co_return answer;
           },
           "The folder's materials.")
      .add("folder_attachment_read", {"folder_path", "attachment_id"},
           [](const host::Call& call, std::string folder_path, std::string attachment_id) -> host::Task<Answer<Bytes>> {
             auto operation = [folder = std::move(folder_path), name = std::move(attachment_id)](const fs::path& s) {
               return fs_sync_core::read_folder_material(s, folder, name);
             };
             Answer<std::string> read = co_await on_sessions_pool<std::string>(call.app, std::move(operation));
             co_return bytes_of(std::move(read));
           },
           "The bytes of one material file of the folder.")
      .add("folder_attachment_remove", {"folder_path", "attachment_id"},
           [](const host::Call& call, std::string folder_path, std::string attachment_id) -> host::Task<Answer<void>> {
             auto operation = [folder = std::move(folder_path), name = std::move(attachment_id)](const fs::path& s) {
               return fs_sync_core::remove_folder_material(s, folder, name);
             };
             Answer<void> answer = co_await on_sessions_pool<void>(call.app, std::move(operation));
             co_return answer;
           },
           "Removes one material file of the folder; a missing one is no failure.");
}

}  // namespace fs_sync_plugin
