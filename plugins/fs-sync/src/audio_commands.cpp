// The session's recording: where it is (made loadable by the web view), whether there is one, and
// whether it holds speech.
#include "commands.hpp"

#include "blocking.hpp"
#include "fs-sync-plugin/vault.hpp"
#include "type_descriptions.hpp"

#include <db-plugin/plugin.hpp>
#include <fs-sync-core/audio.hpp>
#include <audio-norm/speech_check.hpp>
#include <fs-sync-core/vault_dir.hpp>
#include <fs-sync-core/layout.hpp>
#include <fs-sync-core/orphans.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace fs_sync_plugin {

namespace {

using Text = std::expected<std::string, std::string>;
using Flag = std::expected<bool, std::string>;
using FileMetadata = std::expected<std::optional<fs_sync_core::AudioFileMetadata>, std::string>;
using SourceMetadata = std::expected<fs_sync_core::AudioSourceMetadata, std::string>;
using Names = std::expected<std::vector<std::string>, std::string>;

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()));
}

// The page's list of sessions may be incomplete (a paged list, a database not loaded yet): the
// sweep also spares every session of the application's database that is live or was deleted after the
// cut-off, since a deleted session's retention counts from its deletion, not from its recording.
host::Task<Names> retained_session_ids(const host::AppHandle& app, std::uint64_t cutoff_ms) {
  auto state = app.try_state<db_plugin::DbPluginState>();
  if (!state || !state->runtime) co_return std::unexpected(std::string("the database is not available"));
  auto read = db_plugin::retained_session_ids(state->runtime, cutoff_ms);
  auto ids = co_await std::move(read);
  if (!ids) co_return std::unexpected(ids.error().to_string());
  co_return std::move(*ids);
}

}  // namespace

void add_audio_commands(host::CommandTable& table) {
  table
      .add("audio_path", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<Text> {
             auto dir = open_session_dir(call.app, session_id);
             if (!dir) co_return std::unexpected(is_absent(dir.error()) ? "audio_path_not_found" : dir.error().to_string());
             auto audio = fs_sync_core::session_audio_name(*dir);
             if (!audio) co_return std::unexpected(audio.error().message);
             if (!*audio) co_return std::unexpected(std::string("audio_path_not_found"));
             const auto path = dir->path() / **audio;
             auto allowed = allow_vault_asset(call.app, path);
             if (!allowed) co_return std::unexpected(allowed.error());
             co_return path_text(path);
           },
           "The path of the session's recording (audio.mp3, audio.wav or audio.ogg), loadable by asset URL.")
      .add("audio_exist", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<Flag> {
             auto dir = open_session_dir(call.app, session_id);
             if (!dir) {
               if (is_absent(dir.error())) co_return false;
               co_return std::unexpected(dir.error().to_string());
             }
             auto exists = fs_sync_core::session_audio_exists(*dir);
             if (!exists) co_return std::unexpected(exists.error().message);
             co_return *exists;
           },
           "Whether the session's folder holds a recording.")
      .add("audio_has_speech", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<Flag> {
             auto dir = open_session_dir(call.app, session_id);
             if (!dir) co_return std::unexpected(is_absent(dir.error()) ? "audio_not_found" : dir.error().to_string());
             auto check = [dir = std::move(*dir)]() -> Flag {
               auto audio = fs_sync_core::open_session_audio(dir);
               if (!audio) return std::unexpected(audio.error().message);
               if (!*audio) return std::unexpected(std::string("audio_not_found"));
               auto speech = audio_norm::audio_file_has_speech((*audio)->path());
               if (!speech) return std::unexpected(speech.error().message);
               return *speech;
             };
             Flag answer = co_await on_blocking_pool(std::move(check));
             co_return answer;
           },
           "Whether the session's recording holds speech in any channel.")
      .add("audio_copy", {"source_session_id", "target_session_id"},
           [](const host::Call& call, std::string source_id, std::string target_id) -> host::Task<Flag> {
             if (source_id == target_id) co_return std::unexpected(std::string("audio_copy_same_session"));
             auto sessions = resolve_sessions_dir(call.app);
             if (!sessions) co_return std::unexpected(sessions.error());
             auto copy = [sessions = std::move(*sessions), source_id = std::move(source_id),
                          target_id = std::move(target_id)]() -> Flag {
               auto copied = fs_sync_core::copy_session_audio(sessions, source_id, target_id);
               if (!copied) return std::unexpected(copied.error().message);
               return *copied;
             };
             Flag answer = co_await on_blocking_pool(std::move(copy));
             co_return answer;
           },
           "Copies the source session's recording into the target session; false when it has none.")
      .add("audio_delete", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<Flag> {
             auto dir = open_session_dir(call.app, session_id);
             if (!dir) {
               if (is_absent(dir.error())) co_return false;
               co_return std::unexpected(dir.error().to_string());
             }
             auto deleted = fs_sync_core::delete_session_audio(*dir);
             if (!deleted) co_return std::unexpected(deleted.error().message);
             co_return *deleted;
           },
           "Removes all audio of the session (recording, temporary and channel files, recovery folder, "
           "marker); true when a recording or a recovery folder was there.")
      .add("audio_metadata", {"session_id"},
           [](const host::Call& call, std::string session_id) -> host::Task<FileMetadata> {
             auto dir = open_session_dir(call.app, session_id);
             if (!dir) {
               if (is_absent(dir.error())) co_return std::optional<fs_sync_core::AudioFileMetadata>();
               co_return std::unexpected(dir.error().to_string());
             }
             auto describe = [dir = std::move(*dir)]() -> FileMetadata {
               auto metadata = fs_sync_core::session_audio_metadata(dir);
               if (!metadata) return std::unexpected(metadata.error().message);
               return std::move(*metadata);
             };
             FileMetadata answer = co_await on_blocking_pool(std::move(describe));
             co_return answer;
           },
           "The recording's file name, content type, size and SHA-256; null without a recording.")
      .add("audio_source_metadata", {"source_path"},
           [](const host::Call& call, std::string source_path) -> host::Task<SourceMetadata> {
             // Only a file of the vault or one the page was given: any other answer (its times, or
             // that it is missing) would tell the page about the user's other files.
             auto describe = [app = call.app, path = std::filesystem::path(std::move(source_path))]() -> SourceMetadata {
               const auto allowed = [&app](const std::filesystem::path& canonical) {
                 return is_vault_or_granted_file(app, canonical);
               };
               auto metadata = fs_sync_core::read_audio_source_metadata(path, allowed);
               if (!metadata) return std::unexpected(metadata.error().message);
               return std::move(*metadata);
             };
             SourceMetadata answer = co_await on_blocking_pool(std::move(describe));
             co_return answer;
           },
           "The creation and last-write times and the audio duration (null when not known) of a file of the "
           "vault or one the page was given.")
      .add("audio_delete_orphaned_expired", {"known_session_ids", "retention_ms", "now_ms"},
           [](const host::Call& call, std::vector<std::string> known, std::uint64_t retention_ms,
              std::uint64_t now_ms) -> host::Task<Names> {
             auto sessions_dir = resolve_sessions_dir(call.app);
             if (!sessions_dir) co_return std::unexpected(sessions_dir.error());
             // A page clock running ahead would expire recordings early.
             now_ms = std::min(now_ms, wall_clock_ms());
             const std::uint64_t cutoff_ms = retention_ms > now_ms ? 0 : now_ms - retention_ms;
             auto read = retained_session_ids(call.app, cutoff_ms);
             auto retained = co_await std::move(read);
             if (!retained) co_return std::unexpected(retained.error());
             known.insert(known.end(), retained->begin(), retained->end());
             auto sweep = [sessions = std::move(*sessions_dir), known = std::move(known), retention_ms,
                           now_ms]() -> Names {
               auto cleaned = fs_sync_core::delete_orphaned_expired_audio(sessions, known, retention_ms, now_ms);
               if (!cleaned) return std::unexpected(cleaned.error().message);
               return std::move(*cleaned);
             };
             Names answer = co_await on_blocking_pool(std::move(sweep));
             co_return answer;
           },
           "Removes the audio of session folders that neither the page nor the database keeps (a session "
           "deleted less than the retention ago is kept), that hold no _meta.json and whose newest audio is "
           "older than the retention; the folders' names.");
}

}  // namespace fs_sync_plugin
