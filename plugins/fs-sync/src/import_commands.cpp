// A recording imported into a session's audio.mp3, from a path or from uploaded bytes, with its
// progress sent to every window as "audio-import-event".
#include "commands.hpp"

#include "blocking.hpp"
#include "fs-sync-plugin/plugin.hpp"
#include "fs-sync-plugin/upload.hpp"
#include "fs-sync-plugin/vault.hpp"
#include "type_descriptions.hpp"

#include <fs-sync-core/audio.hpp>
#include <fs-sync-core/vault_dir.hpp>
#include <settings-plugin/user_files.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fs_sync_plugin {

namespace fs = std::filesystem;

namespace {

using Text = std::expected<std::string, std::string>;

// One import per session folder at a time: two would share its "audio.mp3.tmp". A second waits on
// its blocking-pool thread for the first to end.
class SessionImportGate {
 public:
  std::unique_lock<std::mutex> enter(const fs::path& session_dir) {
    std::shared_ptr<std::mutex> lock;
    {
      std::lock_guard guard(mutex_);
      auto& slot = locks_[session_dir.lexically_normal()];
      if (!slot) slot = std::make_shared<std::mutex>();
      lock = slot;
    }
    return std::unique_lock(*lock);
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::shared_ptr<std::mutex>> locks_;  // one small entry per imported session
};

SessionImportGate& import_gate() {
  static SessionImportGate gate;
  return gate;
}

Text import_into(const host::AppHandle& app, const std::string& session_id, const fs_sync_core::VaultDir& session_dir,
                 const fs::path& source) {
  auto entered = import_gate().enter(session_dir.path());
  const fs_sync_core::AudioImportEmitter emit = [app](fs_sync_core::AudioImportEvent event) {
    app.emit(kAudioImportEvent, event);
  };
  auto imported = fs_sync_core::import_session_audio(emit, session_id, session_dir, source);
  if (!imported) return std::unexpected(imported.error().to_string());
  return path_text(*imported);
}

}  // namespace

const std::string_view kImportSourceRefused =
    "The recording was not imported: only an audio file you choose with Import recording… can be imported. Choose the "
    "file there.";

void add_import_commands(host::CommandTable& table) {
  table
      .add("audio_import", {"session_id", "source_path"},
           [](const host::Call& call, std::string session_id, std::string source_path) -> host::Task<Text> {
             // Decided before the path is looked at, so the answer tells nothing of other files.
             auto source = settings_plugin::readable_user_file(call.app, call.window_label(), source_path);
             if (!source) co_return std::unexpected(std::string(kImportSourceRefused));
             auto dir = open_session_dir(call.app, session_id, fs_sync_core::Missing::create);
             if (!dir) co_return std::unexpected(dir.error().to_string());
             auto job = [app = call.app, id = std::move(session_id), dir = std::move(*dir), source = std::move(*source)] {
               return import_into(app, id, dir, source);
             };
             Text answer = co_await on_blocking_pool(std::move(job));
             co_return answer;
           },
           "Converts the audio file at `sourcePath` (one of the vault, or one the user chose in this window's file "
           "dialog) into the session's audio.mp3; answers its path.")
      .add("audio_import_data", {"session_id", "data", "filename", "content_type"},
           [](const host::Call& call, std::string session_id, std::vector<std::uint8_t> data, std::string filename,
              std::optional<std::string> content_type) -> host::Task<Text> {
             auto dir = open_session_dir(call.app, session_id, fs_sync_core::Missing::create);
             if (!dir) co_return std::unexpected(dir.error().to_string());
             auto job = [app = call.app, id = std::move(session_id), dir = std::move(*dir), data = std::move(data),
                         filename = std::move(filename), content_type = std::move(content_type)]() mutable -> Text {
               // Created afresh in the open session directory (never through a link), removed after the import.
               const std::string upload = upload_temp_path(dir.path(), filename, content_type).filename().native();
               const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
               auto written = fs_sync_core::write_new_file(dir, upload, bytes);
               data = {};
               if (!written) return std::unexpected(written.error().to_string());
               auto answer = import_into(app, id, dir, dir.fd_path() / upload);
               (void)fs_sync_core::remove_entry(dir, upload);
               return answer;
             };
             Text answer = co_await on_blocking_pool(std::move(job));
             co_return answer;
           },
           "Writes the uploaded bytes to a temporary file in the session's folder and imports them as its "
           "audio.mp3; `filename` and `contentType` only name the temporary file.");
}

}  // namespace fs_sync_plugin
