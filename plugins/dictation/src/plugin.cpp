#include "dictation-plugin/plugin.hpp"

#include "descriptions.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <destinations/destinations.hpp>
#include <host/call.hpp>
#include <host/channel.hpp>
#include <host/command_table.hpp>
#include <host/picked_files.hpp>
#include <listener-core/session/types.hpp>
#include <nlohmann/json.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include "dictation-plugin/preview_session.hpp"
#include "dictation-plugin/recorder.hpp"

namespace dictation {
namespace {

using Kind = DictationError::Kind;
using Result = std::expected<void, DictationError>;
using Audio = std::shared_ptr<listener_core::AudioProvider>;

struct Services {
  std::shared_ptr<Recorder> recorder;
  InsertionPlatform insertion;
};

std::shared_ptr<listener_core::AudioProvider> audio_of(const host::AppHandle& app) {
  auto provider = app.try_state<Audio>();
  return provider ? *provider : nullptr;
}

DictationError window_failure(const host::Error& error) { return DictationError::of(Kind::RecordingFailed, error.to_string()); }

Phase stored_phase(const host::AppHandle& app) {
  auto& state = app.state<OverlayPhase>();
  std::lock_guard lock(*state.mutex);
  return *state.phase;
}

// Creates the overlay when it is missing, places it on the cursor's monitor, makes it let the pointer
// through and shows it.
Result show_overlay(const host::AppHandle& app) {
  auto window = app.window(kOverlayLabel);
  if (!window) {
    host::WindowOptions options;
    options.init_script = overlay_init_script(stored_phase(app));
    options.label = std::string(kOverlayLabel);
    options.url = "/dictation.html";
    options.title = "Brevanto Dictation";
    options.size = {static_cast<std::uint32_t>(kOverlayWidth), static_cast<std::uint32_t>(kOverlayHeight)};
    options.attributes.resizable = false;
    options.attributes.decorations = false;
    options.attributes.always_on_top = true;
    options.attributes.focus_on_create = false;
    options.attributes.focusable = false;
    options.attributes.skip_taskbar = true;
    auto created = app.create_window(std::move(options));
    if (!created) return std::unexpected(window_failure(created.error()));
    window = std::move(*created);
  }
  std::optional<host::Monitor> monitor;
  if (auto cursor = app.cursor_position()) {
    if (auto monitors = app.monitors()) {
      if (const auto* found = host::monitor_at_point(*monitors, *cursor)) monitor = *found;
    }
  }
  if (!monitor) {
    if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
  }
  if (monitor) {
    if (auto placed = window->set_logical_position(overlay_position(*monitor)); !placed) {
      return std::unexpected(window_failure(placed.error()));
    }
  }
  if (auto passed = window->set_ignore_cursor_events(true); !passed) return std::unexpected(window_failure(passed.error()));
  if (auto shown = window->show(); !shown) return std::unexpected(window_failure(shown.error()));
  return {};
}

// Stores the phase, then shows it on the overlay's page when the overlay exists.
Result set_overlay_phase(const host::AppHandle& app, Phase phase) {
  {
    auto& state = app.state<OverlayPhase>();
    std::lock_guard lock(*state.mutex);
    *state.phase = phase;
  }
  auto window = app.window(kOverlayLabel);
  if (!window) return {};
  if (auto handed = window->eval(overlay_phase_script(phase)); !handed) return std::unexpected(window_failure(handed.error()));
  return {};
}

UpdateSender channel_sender(host::TypedChannel<RecordingUpdate> channel) {
  return [channel = std::move(channel)](std::string text) { return channel.send_text(std::move(text)).has_value(); };
}

// The bodies are coroutine functions taking what they use by value (a capturing coroutine lambda would
// keep only a reference to its captures).
host::Task<Result> start_recording(std::shared_ptr<Services> services, Audio audio, std::optional<std::string> device,
                                   std::string owner, std::optional<PreviewConfig> preview, UpdateSender updates) {
  co_return co_await services->recorder->start(std::move(audio), std::move(device), std::move(owner), std::move(preview),
                                               std::move(updates));
}

// The recording is the calling window's to read: its file run (start_transcription) may send it.
// A preview sends the microphone and the key only to the provider's confirmed address (libs/destinations
// over the stored settings); another address gets no preview, and the recording itself goes on.
host::Task<Result> start_system_recording(std::shared_ptr<Services> services, host::AppHandle app, Audio audio,
                                          std::optional<std::string> device, std::string owner,
                                          std::optional<PreviewConfig> preview, UpdateSender updates) {
  if (preview) {
    nlohmann::json settings = nlohmann::json::object();
    if (auto snapshot = app.try_state<settings_plugin::StartupSnapshot>()) {
      auto loading = settings_plugin::load_settings(*snapshot);
      auto loaded = co_await std::move(loading);
      if (loaded) settings = std::move(*loaded);
    }
    if (destinations::stt_address_refusal(settings, preview->provider, preview->base_url) || preview->base_url.empty()) {
      base::log::warn("dictation", "dictation_preview_refused", {{"provider", preview->provider}});
      preview.reset();
    }
  }
  co_return co_await start_recording(std::move(services), std::move(audio), std::move(device), std::move(owner),
                                     std::move(preview), std::move(updates));
}

host::Task<std::expected<RecordedAudio, DictationError>> stop_recording(std::shared_ptr<Services> services, host::AppHandle app,
                                                                        std::string window, std::string owner) {
  auto recorded = co_await services->recorder->stop(std::move(owner));
  if (recorded) host::record_uploaded_file(app, window, recorded->file_path);
  co_return recorded;
}

host::Task<Result> cancel_recording(std::shared_ptr<Services> services, std::string owner) {
  co_return co_await services->recorder->cancel(std::move(owner));
}

host::Task<std::expected<std::string, std::string>> capture_target(std::shared_ptr<Services> services) {
  co_return co_await async::run_blocking([&services] { return capture_focus_target(services->insertion); });
}

host::Task<std::expected<std::nullptr_t, std::string>> insert_text(std::shared_ptr<Services> services, std::string target,
                                                                    std::string text) {
  if (auto checked = check_dictation_text(text); !checked) co_return std::unexpected(checked.error());
  auto inserted = co_await async::run_blocking([&] { return insert_into_target(services->insertion, target, text); });
  if (!inserted) co_return std::unexpected(inserted.error());
  co_return nullptr;
}

void add_commands(host::CommandTable& table, std::shared_ptr<Services> services) {
  // A preview's key, or dictated text, in a wrong place must not come back in an argument error.
  table.hide_argument_values();
  table.add("show", {}, [](const host::Call& call) -> host::Task<Result> { co_return show_overlay(call.app); });
  table.add("hide", {}, [](const host::Call& call) -> host::Task<Result> {
    auto window = call.app.window(kOverlayLabel);
    if (!window) co_return Result{};
    if (auto hidden = window->hide(); !hidden) co_return std::unexpected(window_failure(hidden.error()));
    co_return Result{};
  });
  table.add("set_phase", {"phase"}, [](const host::Call& call, Phase phase) -> host::Task<Result> {
    co_return set_overlay_phase(call.app, phase);
  });
  table.add("update_amplitude", {"amplitude"}, [](const host::Call&, double) -> host::Task<void> { co_return; });
  table.add("start_recording", {"microphone_device", "owner"},
            [services](const host::Call& call, std::optional<std::string> device, std::string owner) {
              return start_recording(services, audio_of(call.app), std::move(device), std::move(owner), std::nullopt,
                                     nullptr);
            });
  table.add("start_system_recording", {"microphone_device", "owner", "preview", "updates"},
            [services](const host::Call& call, std::optional<std::string> device, std::string owner,
                       std::optional<PreviewConfig> preview, host::TypedChannel<RecordingUpdate> updates) {
              return start_system_recording(services, call.app, audio_of(call.app), std::move(device), std::move(owner),
                                            std::move(preview), channel_sender(std::move(updates)));
            });
  table.add("stop_recording", {"owner"},
            [services](const host::Call& call, std::string owner) {
              return stop_recording(services, call.app, std::string(call.window_label()), std::move(owner));
            });
  table.add("cancel_recording", {"owner"},
            [services](const host::Call&, std::string owner) { return cancel_recording(services, std::move(owner)); });
  table.add("discard_recording", {"file_path"}, [services](const host::Call&, std::string path) -> host::Task<Result> {
    co_return services->recorder->discard(path);
  });
  table.add("capture_target", {}, [services](const host::Call&) { return capture_target(services); });
  table.add("insert_text", {"target", "text"}, [services](const host::Call&, std::string target, std::string text) {
    return insert_text(services, std::move(target), std::move(text));
  });
}

}  // namespace

host::LogicalPosition overlay_position(const host::Monitor& monitor) {
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  return host::LogicalPosition{monitor.work_position.x / s + (monitor.work_size.width / s - kOverlayWidth) * 0.5,
                               monitor.work_position.y / s + monitor.work_size.height / s - 120};
}

static std::string_view phase_name(Phase phase) { return phase == Phase::processing ? "processing" : "recording"; }

std::string overlay_init_script(Phase phase) {
  return "window.addEventListener('DOMContentLoaded', () => { document.body.dataset.phase = '" +
         std::string(phase_name(phase)) + "'; });";
}

std::string overlay_phase_script(Phase phase) {
  return "if (document.body) document.body.dataset.phase = '" + std::string(phase_name(phase)) + "'";
}

host::Plugin dictation_plugin_init(DictationPluginOptions options) {
  auto services = std::make_shared<Services>();
  services->recorder = std::make_shared<Recorder>(
      options.preview_session ? options.preview_session : PreviewSession(connect_dictation_preview), options.temp_dir);
  services->insertion = options.insertion ? *options.insertion : InsertionPlatform::system();
  host::Plugin plugin;
  plugin.name = "dictation";
  add_commands(plugin.commands, services);
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(OverlayPhase{});
    return {};
  };
  return plugin;
}

}  // namespace dictation
