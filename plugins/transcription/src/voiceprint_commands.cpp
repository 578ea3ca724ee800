#include "voiceprint_commands.hpp"

#include "transcription-plugin/capture_state.hpp"
#include "transcription-plugin/mic_isolation.hpp"
#include "transcription-plugin/voiceprint_extraction.hpp"
#include "transcription-plugin/voiceprint_promotion.hpp"

#include <async/task.hpp>
#include <db-app/voiceprint_ops.hpp>
#include <db-core/rows.hpp>
#include <db-plugin/plugin.hpp>
#include <db-plugin/runtime.hpp>
#include <settings-plugin/startup_snapshot.hpp>

namespace transcription_plugin {

namespace {

using host::Call;
using host::Task;
using Count = std::expected<std::uint32_t, std::string>;

constexpr std::string_view kDatabaseNotReady = "database is not ready yet";

Task<Count> extract(host::AppHandle app, std::string session_id, std::string transcript_id, std::string audio_path) {
  auto made = voiceprint_context(app);
  auto context = co_await std::move(made);
  if (!context) co_return std::unexpected(std::move(context.error()));
  ExtractionEnvironment environment;
  if (auto snapshot = app.try_state<settings_plugin::StartupSnapshot>()) environment.sessions_dir = snapshot->base / "sessions";
  environment.mic_isolation = [app](const std::string& id) {
    return session_mic_isolation(app.state<SessionMicIsolation>(), mic_isolation_store(app), id);
  };
  ExtractionRequest request{std::move(session_id), std::move(transcript_id), std::move(audio_path)};
  auto running = run_voiceprint_extraction(*context, environment, std::move(request));
  co_return co_await std::move(running);
}

Task<Count> promote(host::AppHandle app, std::string transcript_id, std::int32_t channel,
                    std::optional<std::int32_t> index, std::string human_id) {
  auto made = voiceprint_context(app);
  auto context = co_await std::move(made);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto lookup = [&](db_core::Connection& conn) -> std::expected<std::optional<std::string>, db_app::RezavovivStateError> {
    auto statement = db_core::prepare_bound(
        conn, "SELECT workspace_id FROM transcripts WHERE id = ? AND deleted_at IS NULL LIMIT 1", {transcript_id});
    if (!statement) return std::unexpected(db_app::RezavovivStateError(statement.error()));
    auto step = statement->step();
    if (!step) return std::unexpected(db_app::RezavovivStateError(step.error()));
    if (!*step) return std::optional<std::string>{};
    auto workspace = db_app::voiceprint_workspace_id(conn, statement->column_text(0));
    if (!workspace) return std::unexpected(workspace.error());
    return std::optional<std::string>(std::move(*workspace));
  };
  auto workspace = co_await context->db.run(lookup);
  if (!workspace) co_return std::unexpected(workspace.error().to_string());
  if (!*workspace) co_return 0;
  std::optional<std::int64_t> speaker_index;
  if (index) speaker_index = *index;
  auto promoting = promote_voiceprint_candidates_of_speaker(*context, std::move(**workspace), std::move(transcript_id),
                                                            channel, speaker_index, std::move(human_id),
                                                            "manual_speaker_assignment", 1.0);
  co_return co_await std::move(promoting);
}

Task<Count> cleanup(host::AppHandle app) {
  auto made = voiceprint_context(app);
  auto context = co_await std::move(made);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto cleaning = cleanup_expired_voiceprint_candidates(*context, voiceprint_time_text(voiceprint_now()));
  co_return co_await std::move(cleaning);
}

}  // namespace

Task<std::expected<VoiceprintContext, std::string>> voiceprint_context(host::AppHandle app) {
  auto state = app.try_state<db_plugin::DbPluginState>();
  if (!state || !state->runtime) co_return std::unexpected(std::string(kDatabaseNotReady));
  auto readying = db_plugin::db_runtime_ready(state->runtime);
  auto ready = co_await std::move(readying);
  if (!ready) co_return std::unexpected(std::string(kDatabaseNotReady));
  co_return VoiceprintContext{state->runtime->db(), native_voiceprint_secrets(app),
                              app.state<std::shared_ptr<VoiceprintLocks>>()};
}

void add_voiceprint_commands(host::CommandTable& table) {
  table.add("extract_voiceprint_candidates", {"session_id", "transcript_id", "audio_path"},
            [](const Call& call, std::string session_id, std::string transcript_id, std::string audio_path) -> Task<Count> {
              auto running = extract(call.app, std::move(session_id), std::move(transcript_id), std::move(audio_path));
              co_return co_await std::move(running);
            });
  table.add("promote_voiceprint_candidates", {"transcript_id", "speaker_channel", "speaker_index", "human_id"},
            [](const Call& call, std::string transcript_id, std::int32_t channel, std::optional<std::int32_t> index,
               std::string human_id) -> Task<Count> {
              auto running = promote(call.app, std::move(transcript_id), channel, index, std::move(human_id));
              co_return co_await std::move(running);
            });
  table.add("cleanup_expired_voiceprint_candidates", {}, [](const Call& call) -> Task<Count> {
    auto running = cleanup(call.app);
    co_return co_await std::move(running);
  });
}

}  // namespace transcription_plugin
