#include "transcription-plugin/plugin.hpp"

#include "type_descriptions.hpp"
#include "transcription-plugin/batch_transcribe.hpp"
#include "voiceprint_commands.hpp"
#include "transcription-plugin/known_speakers.hpp"
#include "transcription-plugin/capture_commands.hpp"
#include "transcription-plugin/capture_runtime.hpp"
#include "transcription-plugin/languages.hpp"
#include "transcription-plugin/media_pause.hpp"
#include "transcription-plugin/mic_isolation.hpp"
#include "transcription-plugin/voiceprint_promotion.hpp"
#include "transcription-plugin/microphone_commands.hpp"
#include "transcription-plugin/subtitles.hpp"

#include <actor/spawn.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <destinations/destinations.hpp>
#include <host/permissions.hpp>
#include <json/write.hpp>
#include <listener/listener_actor.hpp>
#include <listener-core/root/root.hpp>
#include <listener-core/session/lifecycle.hpp>
#include <settings-plugin/plugin.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <settings-plugin/user_files.hpp>
#include <transcript/render.hpp>
#include <vaviroru2-core/leftovers.hpp>

namespace transcription_plugin {

namespace lc = listener_core;

namespace {

constexpr std::string_view kTarget = "transcription";

struct BatchSessions {
  std::shared_ptr<BatchSessionRegistry> registry = std::make_shared<BatchSessionRegistry>();
};

std::expected<std::filesystem::path, std::string> vault_base(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) return std::unexpected(std::string("data directory not available"));
  return snapshot->base;
}

// The session's directory below <vault>/sessions, opened with no symlink followed below "sessions";
// "Invalid session ID" unless the id passes the session-id rule. A directory that does not exist is
// none: it holds no chunks.
std::expected<std::optional<storage::DirHandle>, std::string> open_chunk_session_dir(const host::AppHandle& app,
                                                                                   const std::string& session_id) {
  if (!lc::is_valid_session_id(session_id)) return std::unexpected(std::string(lc::kInvalidSessionId));
  auto base = vault_base(app);
  if (!base) return std::unexpected(base.error());
  auto dir = lc::open_session_dir(*base / "sessions", session_id);
  if (!dir && dir.error().is_not_found()) return std::nullopt;
  if (!dir) return std::unexpected(dir.error().to_string());
  return std::move(*dir);
}

TranscriptionEventEmit transcription_emitter(host::AppHandle app) {
  return [app](const TranscriptionEvent& event) { app.emit_text(kTranscriptionEvent.name, json::to_text(event)); };
}

void stop_batch_session(const host::AppHandle& app, const std::string& session_id) {
  app.state<BatchSessions>().registry->stop(session_id, transcription_emitter(app));
}

// Until the capture actors are installed, a session's recorder and source cannot start: the start
// answers "start session failed" instead of reaching children that do not exist.
std::shared_ptr<const lc::SessionChildren> children_or_none(std::shared_ptr<const lc::SessionChildren> children) {
  if (children) return children;
  auto none = std::make_shared<lc::SessionChildren>();
  none->spawn_recorder = [](actor::ActorCell, lc::RecorderArgs args) -> async::Task<lc::SpawnResult<actor::ActorCell>> {
    co_return std::unexpected(actor::SpawnError{actor::SpawnError::Kind::start_failed, std::move(args.name),
                                                actor::Error(std::string("no audio recorder installed"))});
  };
  none->spawn_source = [](actor::ActorCell, lc::SourceArgs args) -> async::Task<lc::SpawnResult<lc::SourceRef>> {
    co_return std::unexpected(actor::SpawnError{actor::SpawnError::Kind::start_failed, std::move(args.name),
                                                actor::Error(std::string("no audio source installed"))});
  };
  return none;
}

// A batch run knowing the voices of the session's people; none when the database or the secret
// store cannot be read (the run goes on without them).
async::Task<void> transcribe_batch_with_known_speakers(host::AppHandle app, TranscriptionParams params,
                                                       BatchEventSink sink) {
  std::vector<vaviroru2_core::SpeakerProfile> speakers;
  auto made = voiceprint_context(app);
  auto context = co_await std::move(made);
  if (context) {
    auto loading = load_known_speakers(*context, params.session_id);
    for (auto& known : co_await std::move(loading))
      speakers.push_back({std::move(known.human_id), std::move(known.embedding)});
  }
  auto running = transcribe_batch(std::move(params), std::move(speakers), std::move(sink));
  co_await std::move(running);
}

async::Task<void> run_blocking_job(std::function<void()> job) {
  auto running = async::run_blocking(std::move(job));
  co_await std::move(running);
}

void add_commands(host::CommandTable& table) {
  using host::Call;
  using host::Task;
  table.add("set_media_pause_enabled", {"enabled"}, [](const Call& call, bool enabled) -> Task<void> {
    call.app.state<MediaPauseEnabled>().set(enabled);
    co_return;
  });
  table.add("start_capture", {"params"},
            [](const Call& call, KeyOrdered<CaptureParams> params) -> Task<std::expected<void, CaptureSessionError>> {
              auto app = call.app;
              auto loading = settings_plugin::load(app);
              auto settings = co_await std::move(loading);
              std::optional<std::string> provider;
              auto refusal = capture_address_refusal(settings.value_or(nlohmann::json::object()), params.value, provider);
              if (refusal) co_return std::unexpected(std::move(*refusal));
              app.state<std::shared_ptr<CaptureProviders>>()->started(params.value.session_id, std::move(provider));
              auto started = start_capture(std::move(params.value));
              co_return co_await std::move(started);
            });
  table.add("stop_capture", {}, [](const Call& call) -> Task<void> {
    std::optional<LiveTranscriptStore> transcripts = call.app.state<LiveTranscriptStore>();
    auto app = call.app;
    std::function<void(const std::string&)> stop_batch = [app](const std::string& id) { stop_batch_session(app, id); };
    auto stopping = stop_capture(std::move(transcripts), std::move(stop_batch));
    co_await std::move(stopping);
  });
  table.add("update_capture_config", {"update"}, [](const Call&, KeyOrdered<CaptureConfigUpdate> update) -> Task<void> {
    auto updated = update_capture_config(std::move(update.value));
    co_await std::move(updated);
  });
  table.add("get_capture_state", {}, [](const Call&) -> Task<CaptureState> { co_return co_await get_capture_state(); });
  table.add("get_capture_snapshot", {},
            [](const Call& call) -> Task<std::expected<CaptureSnapshot, CaptureSessionError>> {
              auto transcripts = call.app.try_state<LiveTranscriptStore>();
              std::optional<LiveTranscriptStore> store;
              if (transcripts) store = *transcripts;
              auto snapshot = get_capture_snapshot(std::move(store));
              co_return co_await std::move(snapshot);
            });
  table.add("list_microphone_devices", {}, [](const Call& call) -> Task<std::vector<std::string>> {
    auto audio = call.app.state<std::shared_ptr<lc::AudioProvider>>();
    auto list = [audio] { return audio->list_mic_devices(); };
    auto listed = async::run_blocking(list);
    co_return co_await std::move(listed);
  });
  table.add("get_current_microphone_device", {},
            [](const Call&) -> Task<std::expected<std::optional<std::string>, CaptureSessionError>> {
              co_return co_await get_current_microphone_device();
            });
  table.add("set_mic_muted", {"muted"}, [](const Call&, bool muted) -> Task<void> { co_await set_mic_muted(muted); });
  table.add("get_mic_muted", {}, [](const Call&) -> Task<bool> { co_return co_await get_mic_muted(); });
  // The address is the back end's: the one now in force for the provider the capture started with.
  table.add("update_capture_credentials", {"session_id", "api_key"},
            [](const Call& call, std::string session_id, std::string api_key) -> Task<std::expected<void, std::string>> {
              auto app = call.app;
              std::optional<std::string> base_url;
              if (auto provider = app.state<std::shared_ptr<CaptureProviders>>()->of(session_id)) {
                auto loading = settings_plugin::load(app);
                auto settings = co_await std::move(loading);
                base_url = destinations::confirmed_address(settings.value_or(nlohmann::json::object()),
                                                           destinations::kSttAddresses, *provider);
              }
              co_return update_capture_credentials(session_id, std::move(api_key), std::move(base_url));
            });
  table.add("list_capture_audio_chunks", {"session_id"},
            [](const Call& call,
               std::string session_id) -> Task<std::expected<std::vector<lc::RecoveryAudioChunk>, std::string>> {
              auto app = call.app;
              auto list = [app, session_id]() -> std::expected<std::vector<lc::RecoveryAudioChunk>, std::string> {
                auto dir = open_chunk_session_dir(app, session_id);
                if (!dir) return std::unexpected(dir.error());
                if (!*dir) return std::vector<lc::RecoveryAudioChunk>{};
                auto chunks = lc::list_recovery_chunks(**dir);
                if (!chunks) return std::unexpected(chunks.error().to_string());
                return std::move(*chunks);
              };
              auto listed = async::run_blocking(list);
              co_return co_await std::move(listed);
            });
  table.add("get_capture_audio_cleanup_status", {}, [](const Call& call) -> Task<nlohmann::json> {
    nlohmann::json statuses = nlohmann::json::object();
    for (auto& [session, message] : call.app.state<AudioCleanupStatus>().snapshot()) statuses[session] = message;
    co_return statuses;
  });
  table.add("acknowledge_capture_audio_cleanup_status", {"session_id", "error"},
            [](const Call& call, std::string session_id, std::string error) -> Task<void> {
              call.app.state<AudioCleanupStatus>().acknowledge(session_id, error);
              co_return;
            });
  table.add("acknowledge_capture_audio_chunk", {"session_id", "chunk_id"},
            [](const Call& call, std::string session_id, std::string chunk_id) -> Task<std::expected<void, std::string>> {
              auto app = call.app;
              auto acknowledge = [app, session_id, chunk_id]() -> std::expected<void, std::string> {
                auto dir = open_chunk_session_dir(app, session_id);
                if (!dir) return std::unexpected(dir.error());
                if (!*dir && !lc::is_recovery_chunk_id(chunk_id)) return std::unexpected(std::string(lc::kInvalidRecoveryChunk));
                if (!*dir) return {};
                auto removed = lc::acknowledge_recovery_chunk(**dir, chunk_id);
                if (!removed) return std::unexpected(removed.error().to_string());
                return {};
              };
              auto acknowledged = async::run_blocking(acknowledge);
              co_return co_await std::move(acknowledged);
            });
  for (auto [suffix, mode] : {std::pair{"live", SupportMode::live}, std::pair{"batch", SupportMode::batch}}) {
    table.add(std::string("is_supported_languages_") + suffix, {"provider", "model", "languages"},
              [mode](const Call&, std::string provider, std::optional<std::string> model,
                     std::vector<std::string> languages) -> Task<std::expected<bool, std::string>> {
                co_return is_supported_languages(mode, provider, model, languages);
              });
    table.add(std::string("suggest_providers_for_languages_") + suffix, {"languages"},
              [mode](const Call&, std::vector<std::string> languages)
                  -> Task<std::expected<std::vector<std::string>, std::string>> {
                co_return suggest_providers_for_languages(mode, languages);
              });
    table.add(std::string("list_documented_language_codes_") + suffix, {},
              [mode](const Call&) -> Task<std::vector<std::string>> { co_return list_documented_language_codes(mode); });
  }
  table.add("render_transcript_segments", {"params"},
            [](const Call&, KeyOrdered<transcript::RenderTranscriptRequest> params)
                -> Task<std::vector<transcript::RenderedTranscriptSegment>> {
              co_return transcript::render_transcript(std::move(params.value));
            });
  table.add("parse_subtitle", {"path"}, [](const Call& call, std::string path) -> Task<std::expected<Subtitle, std::string>> {
    auto app = call.app;
    auto read = [app, window = call.window_label(), path]() -> std::expected<Subtitle, std::string> {
      auto file = settings_plugin::readable_user_file(app, window, path);
      if (!file) return std::unexpected(std::string(kSubtitleFileRefused));
      // The file's real path: no link is left below its own folder.
      const std::vector<std::filesystem::path> roots{file->parent_path()};
      return parse_subtitle(*file, roots);
    };
    auto parsing = async::run_blocking(read);
    co_return co_await std::move(parsing);
  });
  table.add("export_to_vtt", {"session_id", "words"},
            [](const Call& call, std::string session_id,
               std::vector<transcript::VttWord> words) -> Task<std::expected<std::string, std::string>> {
              auto app = call.app;
              auto write = [app, session_id, words = std::move(words)]() -> std::expected<std::string, std::string> {
                if (!lc::is_valid_session_id(session_id)) return std::unexpected(std::string(lc::kInvalidSessionId));
                auto base = vault_base(app);
                if (!base) return std::unexpected(base.error());
                auto written = export_vtt(*base / "sessions", session_id, words);
                if (!written) return std::unexpected(written.error());
                return written->string();
              };
              auto exporting = async::run_blocking(std::move(write));
              co_return co_await std::move(exporting);
            });
  table.add("start_transcription", {"params"},
            [](const Call& call, KeyOrdered<TranscriptionParams> params) -> Task<std::expected<void, std::string>> {
              auto app = call.app;
              auto file = settings_plugin::readable_user_file(app, call.window_label(), params.value.file_path);
              if (!file) co_return std::unexpected(std::string(kBatchFileRefused));
              params.value.file_path = file->string();
              auto settings = co_await settings_plugin::load(app);
              const bool address_allowed =
                  batch_base_url_allowed(settings.value_or(nlohmann::json::object()), params.value.provider, params.value.base_url);
              if (!address_allowed) co_return std::unexpected(std::string(kBatchAddressRefused));
              auto executor = co_await boost::asio::this_coro::executor;
              const auto timeout = batch_inactivity_timeout(params.value);
              const bool outlives_stop = batch_run_outlives_stop(params.value.provider);
              auto session_id = params.value.session_id;
              auto measuring = async::run_blocking(
                  [path = params.value.file_path] { return batch_recording_length(path); });
              const auto limits = batch_run_limits(co_await std::move(measuring));
              BatchRun run = [app, params = std::move(params.value)](BatchEventSink sink) {
                return transcribe_batch_with_known_speakers(app, params, std::move(sink));
              };
              auto started = start_batch_session(executor, app.state<BatchSessions>().registry, std::move(session_id),
                                                 outlives_stop, timeout, std::move(run), transcription_emitter(app),
                                                 limits);
              if (!started) co_return std::unexpected("batch error: " + started.error());
              co_return std::expected<void, std::string>{};
            });
  table.add("stop_transcription", {"session_id"}, [](const Call& call, std::string session_id) -> Task<void> {
    stop_batch_session(call.app, session_id);
    co_return;
  });
  add_voiceprint_commands(table);
  table.event(kCaptureLifecycleEvent).event(kCaptureStatusEvent).event(kCaptureDataEvent).event(kTranscriptionEvent);
}

// The listener's transcript output, as the runtime's capture events.
class RuntimeTranscriptSink : public listener::TranscriptSink {
 public:
  explicit RuntimeTranscriptSink(std::shared_ptr<CaptureRuntime> runtime) : runtime_(std::move(runtime)) {}
  void emit_transcript_delta(const std::string& session_id, transcript::TranscriptDelta delta) override {
    runtime_->emit_transcript_delta(session_id, std::move(delta));
  }
  void lend_transcript_delta(const std::string& session_id, const transcript::TranscriptDelta& delta) override {
    runtime_->emit_transcript_delta(session_id, delta);
  }
  void emit_segment_delta(const std::string& session_id, transcript::LiveTranscriptSegmentDelta delta) override {
    runtime_->emit_transcript_segment_delta(session_id, std::move(delta));
  }
  void emit_connection_error(const std::string& session_id, std::string message) override {
    runtime_->emit_connection_error(session_id, std::move(message));
  }

 private:
  std::shared_ptr<CaptureRuntime> runtime_;
};

}  // namespace

std::shared_ptr<const lc::SessionChildren> with_live_listener(const lc::SessionChildren& children,
                                                             listener::DispatchOptions dispatch,
                                                             std::shared_ptr<CaptureRuntime> runtime) {
  auto live = std::make_shared<lc::SessionChildren>(children);
  if (!dispatch.report_error) {
    dispatch.report_error = [runtime](const std::string& session_id, const std::string& message) {
      runtime->emit_connection_error(session_id, message);
    };
  }
  listener::install_live_listener(*live, listener::live_stream_starter(std::move(dispatch)),
                                  [runtime](const lc::ListenerArgs&) -> std::shared_ptr<listener::TranscriptSink> {
                                    return std::make_shared<RuntimeTranscriptSink>(runtime);
                                  });
  return live;
}

async::Task<void> spawn_root_actor(std::shared_ptr<lc::ListenerRuntime> runtime, std::shared_ptr<lc::AudioProvider> audio,
                                   std::shared_ptr<const lc::SessionChildren> children,
                                   lc::AudioLengthDecoder decode_audio_length) {
  lc::RootArgs args{std::move(runtime), std::move(audio), std::move(children), std::move(decode_audio_length)};
  auto spawn = actor::spawn(lc::root_actor_name(), lc::RootActor{}, std::move(args));
  auto spawned = co_await std::move(spawn);
  if (!spawned) {
    base::log::error(kTarget, "failed_to_spawn_root_actor", {{"e", spawned.error().to_string()}});
    co_return;
  }
  base::log::info(kTarget, "root_actor_spawned");
}

void grant_main_window(host::PermissionTables& tables) {
  host::CommandTable table;
  add_commands(table);
  // update_capture_config has no permission: the window may not call it.
  auto names = table.names();
  std::erase(names, "update_capture_config");
  host::grant_commands(tables, "transcription", names, "main");
}

host::Plugin init_transcription_plugin(TranscriptionPluginOptions options) {
  host::Plugin plugin;
  plugin.name = "transcription";
  add_commands(plugin.commands);
  plugin.setup = [options = std::move(options)](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(BatchSessions{});
    app.manage(std::make_shared<CaptureProviders>());
    // What a crashed batch run left beside the recordings goes; runs of this process start later.
    if (auto base = vault_base(app)) {
      auto sweep = [sessions = *base / "sessions", started = std::filesystem::file_time_type::clock::now()] {
        vaviroru2_core::sweep_batch_leftovers(sessions, started);
      };
      async::spawn(app.executor(), run_blocking_job(std::move(sweep))).detach();
    }
    app.manage(std::make_shared<VoiceprintLocks>());
    auto provided = app.try_state<std::shared_ptr<lc::AudioProvider>>();
    auto audio = provided ? *provided : std::make_shared<lc::AudioProvider>();
    if (!provided) app.manage(audio);
    LiveTranscriptStore transcripts;
    SessionMicIsolation isolation;
    AudioCleanupStatus cleanup;
    MediaPauseEnabled media_pause;
    app.manage(transcripts);
    app.manage(isolation);
    app.manage(cleanup);
    app.manage(media_pause);

    CaptureRuntimeHooks hooks;
    hooks.emit = [app](std::string_view name, std::string payload) { app.emit_text(name, std::move(payload)); };
    hooks.emit_borrowed = [app](std::string_view name, std::string_view payload) { app.emit_borrowed_text(name, payload); };
    hooks.vault_dir = [app] { return vault_base(app); };
    std::function<void()> pause = options.pause_media;
    if (!pause) pause = [] { pause_media_players(); };
    hooks.pause_media = [executor = app.executor(), pause = std::move(pause)] {
      async::spawn(executor, run_blocking_job(pause)).detach();
    };
    std::function<void(bool)> capture_ended;
    if (options.tray_capture_ended)
      capture_ended = [app, ended = options.tray_capture_ended](bool clear_attention) { ended(app, clear_attention); };
    hooks.after_stop = [executor = app.executor(), capture_ended = std::move(capture_ended)] {
      async::spawn(executor, reconcile_capture_indicators(capture_ended)).detach();
    };
    hooks.persist_mic_isolation = [store = mic_isolation_store(app)](const std::string& session_id,
                                                                     std::optional<bool> verdict) {
      persist_session_mic_isolation(store, session_id, verdict);
    };
    if (options.tray_capture_started)
      hooks.tray_session_active = [app, started = options.tray_capture_started](bool degraded) { started(app, degraded); };
    auto runtime = std::make_shared<CaptureRuntime>(std::move(hooks), transcripts, isolation, cleanup, media_pause);
    auto children = children_or_none(options.children);
    if (options.live_dispatch) children = with_live_listener(*children, *options.live_dispatch, runtime);
    async::spawn(app.executor(), spawn_root_actor(std::move(runtime), std::move(audio), std::move(children),
                                                  options.decode_audio_length))
        .detach();
    return {};
  };
  return plugin;
}

}  // namespace transcription_plugin
