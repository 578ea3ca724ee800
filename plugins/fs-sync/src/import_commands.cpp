// A recording imported into a session's audio.mp3, from a path or from uploaded bytes, with its
// progress sent to every window as "audio-import-event".
#include "commands.hpp"

#include "blocking.hpp"
#include "import_leftovers.hpp"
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

// The source as the import's own copy ("imports/<name>"): a file of the session's "imports" folder,
// where the browser's upload put it for this import; "" for any other file.
std::string own_copy_of(const fs_sync_core::VaultDir& session_dir, const fs::path& source) {
  auto imports = fs_sync_core::open_vault_dir(session_dir, std::string(kSessionImportsFolder));
  if (!imports) return {};
  const auto real = fs_sync_core::real_path_of(imports->fd());
  if (!real || source.parent_path() != *real) return {};
  return std::string(kSessionImportsFolder) + "/" + source.filename().native();
}

// Runs one import with the marker set; a failure takes back everything the import brought into the
// folder, the folder too when it holds nothing else.
Text import_into(const host::AppHandle& app, const std::string& session_id, const fs_sync_core::VaultDir& session_dir,
                 const fs::path& source, std::string_view own_copy) {
  auto entered = import_gate().enter(session_dir.path());
  const fs_sync_core::AudioImportEmitter emit = [app](fs_sync_core::AudioImportEvent event) {
    app.emit(kAudioImportEvent, event);
  };
  auto marked = mark_import_running(session_dir, own_copy);
  auto imported = marked ? fs_sync_core::import_session_audio(emit, session_id, session_dir, source)
                         : std::unexpected(fs_sync_core::AudioImportError{fs_sync_core::AudioImportError::Kind::Io,
                                                                           marked.error().to_string()});
  if (imported) {
    unmark_import(session_dir);
    return path_text(*imported);
  }
  if (auto base = resolve_sessions_dir(app)) remove_import_leftovers(*base, session_id, own_copy);
  return std::unexpected(imported.error().to_string());
}

}  // namespace

namespace {

host::Task<void> remove_interrupted_imports_below(host::AppHandle app, fs::path sessions_base) {
  auto job = [app, base = std::move(sessions_base)]() -> Text {
    for (const auto& id : sessions_with_import_marker(base)) {
      auto dir = open_session_dir(app, id);
      if (!dir) continue;
      // An import started in this run holds the gate, and takes its own marker away when it ends.
      auto entered = import_gate().enter(dir->path());
      if (auto own_copy = read_import_marker(*dir)) remove_import_leftovers(base, id, *own_copy);
    }
    return std::string();
  };
  Text swept = co_await on_blocking_pool(std::move(job));
  (void)swept;
}

}  // namespace

void remove_interrupted_imports(const host::AppHandle& app) {
  auto base = resolve_sessions_dir(app);
  if (!base) return;
  async::spawn(app.executor(), remove_interrupted_imports_below(app, std::move(*base))).detach();
}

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
               return import_into(app, id, dir, source, own_copy_of(dir, source));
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
               auto answer = import_into(app, id, dir, dir.fd_path() / upload, upload);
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
