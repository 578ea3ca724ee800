#include "lib/app_builder.hpp"

#include "commands/app_commands.hpp"
#include "commands/crash_reporting.hpp"
#include "db/app_data_dir.hpp"
#include "lib/exit_handshake.hpp"
#include "lib/service_endpoints.hpp"
#include "lib/setup_hook.hpp"
#include "search/search_index_feeding.hpp"
#include "startup/channels.hpp"

#include <analytics-plugin/plugin.hpp>
#include <audio-priority-plugin/plugin.hpp>
#include <auth-plugin/plugin.hpp>
#include <bedrock-plugin/plugin.hpp>
#include <brevanto-plugin/plugin.hpp>
#include <calendar-plugin/plugin.hpp>
#include <db-plugin/plugin.hpp>
#include <deeplink2-plugin/plugin.hpp>
#include <export-plugin/plugin.hpp>
#include <fs-sync-plugin/plugin.hpp>
#include <fs2-plugin/plugin.hpp>
#include <hooks-plugin/plugin.hpp>
#include <icon-plugin/plugin.hpp>
#include <js-plugin/plugin.hpp>
#include <host/http_fetch.hpp>
#include <host/stock.hpp>
#include <listener-core/source/source.hpp>
#include <local-auth-plugin/plugin.hpp>
#include <local-llm-plugin/plugin.hpp>
#include <local-stt-plugin/plugin.hpp>
#include <misc-plugin/fingerprint.hpp>
#include <misc-plugin/plugin.hpp>
#include <detect-plugin/plugin.hpp>
#include <dictation-plugin/plugin.hpp>
#include <notification-plugin/plugin.hpp>
#include <notify-plugin/plugin.hpp>
#include <opener2-plugin/plugin.hpp>
#include <overlay-plugin/plugin.hpp>
#include <permissions-plugin/plugin.hpp>
#include <platform/dirs.hpp>
#include <search-plugin/plugin.hpp>
#include <settings-plugin/provider_addresses.hpp>
#include <settings-plugin/plugin.hpp>
#include <shortcut-plugin/plugin.hpp>
#include <sidecar2-plugin/plugin.hpp>
#include <sfx-plugin/plugin.hpp>
#include <store2-plugin/plugin.hpp>
#include <tray-plugin/tray.hpp>
#include <template-plugin/plugin.hpp>
#include <todo-plugin/plugin.hpp>
#include <tracing-plugin/plugin.hpp>
#include <transcription-plugin/plugin.hpp>
#include <updater2-plugin/plugin.hpp>
#include <updater2-plugin/tray_updater.hpp>
#include <windows-plugin/app_window.hpp>
#include <windows-plugin/plugin.hpp>

#include <cstdlib>

namespace brevanto {

namespace {

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("brevanto") : path;
}

std::filesystem::path single_instance_dir(const std::string& identifier) {
  if (auto dir = resolve_app_data_dir(identifier)) return instance_files_dir(*dir);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return runtime;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::string deep_link_scheme(std::string_view identifier) {
  constexpr std::string_view prefix = "ai.theosme.brevanto.";
  if (identifier == kStableIdentifier || !identifier.starts_with(prefix)) return "corvane";
  return "corvane-" + std::string(identifier.substr(prefix.size()));
}

// The registration order is fixed. Plugins of other parts of the system take their places in it as
// they are built: single-instance, opener, opener2, dialog, tracing, analytics, db, bedrock, calendar,
// todo, auth, hooks, icon, shell, sidecar2, permissions, updater, deep-link, deeplink2, fs-sync, fs2,
// os, path2, export, process, local-auth, misc, template, http, detect, dock, notification, notify,
// overlay, clipboard-manager, store, store2, updater2, crvn-tray, settings, sfx, brevanto, shortcut,
// dictation, windows, js, window-state, transcription, the search plugin, audio-priority, local-llm,
// local-stt, autostart, prevent-default.
std::vector<host::Plugin> app_plugins(const AppInputs& inputs) {
  const auto config_dir = platform::config_dir().value_or(std::filesystem::temp_directory_path());
  const auto data_dir = platform::roaming_app_data_dir().value_or(std::filesystem::temp_directory_path());
  const auto executable = executable_path();

  std::vector<host::Plugin> plugins;
  plugins.push_back(host::stock::single_instance_plugin(
      {.socket_dir = single_instance_dir(inputs.identifier), .on_second_instance = on_second_instance}));
  plugins.push_back(opener2_plugin::init_opener2_plugin());
  // A save chooser starts in the export folder (else ~/Documents), an open one in the last folder used,
  // else the home.
  plugins.push_back(host::stock::dialog_plugin({.save_folder = export_plugin::save_chooser_folder, .home = platform::home_dir()}));
  plugins.push_back(tracing_plugin::init_tracing_plugin());
  plugins.push_back(analytics_plugin::analytics_plugin_init({.client = analytics_client_config(),
                                                            .capture_client = {},
                                                            .fingerprint = {},
                                                            .wall_clock = {}}));
  // A note window's statements are bound to its session.
  auto note_session = [](std::string_view label) -> std::optional<std::string> {
    auto window = windows_plugin::app_window_from_label(label);
    if (!window || !window->is_note()) return std::nullopt;
    return window->note_id();
  };
  if (inputs.db) plugins.push_back(db_plugin::init_db_plugin(*inputs.db, inputs.rezavoviv_config, note_session, {}, inputs.library));
  plugins.push_back(bedrock_plugin::init_bedrock_plugin());
  // The cloud API's base is the hosts table's, read at every call.
  plugins.push_back(calendar_plugin::init_calendar_plugin(calendar_plugin::remote_hosts_config()));
  // The cloud API's and GitHub's bases are the hosts table's, read at every call.
  plugins.push_back(todo_plugin::init_todo_plugin(todo_plugin::remote_hosts_config()));
  // Its set-up loads the sign-in store (moving earlier versions' data through store2, registered later).
  plugins.push_back(auth_plugin::auth_plugin_init());
  plugins.push_back(hooks_plugin::init_hooks_plugin());
  plugins.push_back(icon_plugin::init_icon_plugin());
  plugins.push_back(sidecar2_plugin::init_sidecar2_plugin());
  plugins.push_back(permissions_plugin::init_permissions_plugin());
  plugins.push_back(host::stock::deep_link_plugin({.schemes = {deep_link_scheme(inputs.identifier)},
                                                   .applications_dir = data_dir / "applications",
                                                   .mimeapps_file = config_dir / "mimeapps.list",
                                                   .executable = executable}));
  plugins.push_back(deeplink2_plugin::deeplink2_plugin_init());
  plugins.push_back(fs_sync_plugin::init_fs_sync_plugin());
  plugins.push_back(fs2_plugin::init_fs2_plugin());
  plugins.push_back(host::stock::os_plugin());
  // The typesetter's temporary folders, per identifier in the user's cache.
  if (auto cache_dir = platform::cache_dir()) {
    plugins.push_back(export_plugin::init_export_plugin({.temp_root = *cache_dir / inputs.identifier / "export"}));
  } else {
    plugins.push_back(export_plugin::init_export_plugin());
  }
  plugins.push_back(host::stock::process_plugin());
  plugins.push_back(local_auth_plugin::local_auth_plugin_init());
  plugins.push_back(misc_plugin::init_misc_plugin());
  plugins.push_back(template_plugin::init_template_plugin());
  // A page's request goes only where the user confirmed (the settings plugin's providers' addresses,
  // the sign-in service and the cloud API).
  plugins.push_back(host::stock::http_plugin({.destination_refusal = settings_plugin::page_request_refusal}));
  plugins.push_back(detect_plugin::detect_plugin_init());
  plugins.push_back(icon_plugin::dock_plugin_init());
  plugins.push_back(notification_plugin::notification_plugin_init());
  // Its set-up installs the tracker the vault's batches announce their own writes to.
  plugins.push_back(notify_plugin::init_notify_plugin());
  plugins.push_back(overlay_plugin::overlay_plugin_init());
  plugins.push_back(host::stock::clipboard_manager_plugin());
  plugins.push_back(store2_plugin::store2_plugin_init());
  // The tray's check-for-updates item runs the updater's operations.
  auto tray_updater = std::make_shared<updater2_plugin::Updater2TrayUpdater>();
  plugins.push_back(updater2_plugin::updater2_plugin_init({.config = updater_config(), .tray = tray_updater}));
  plugins.push_back(tray_plugin::tray_plugin_init(true, tray_updater));
  plugins.push_back(settings_plugin::init_settings_plugin());
  plugins.push_back(sfx_plugin::init_sfx_plugin());
  plugins.push_back(brevanto_plugin::init_brevanto_plugin());
  plugins.push_back(shortcut_plugin::shortcut_plugin_init());
  plugins.push_back(dictation::dictation_plugin_init());
  plugins.push_back(windows_plugin::windows_plugin_init());
  // Script evaluation: registered, but no window is granted it (capabilities.cpp).
  plugins.push_back(js_plugin::init_js_plugin());
  plugins.push_back(host::stock::window_state_plugin(
      {.file = config_dir / inputs.identifier / ".window-state.json", .denylist = {"composer", "dictation-overlay"}}));
  // Sessions record through the real source and recorder, and stream to their provider live.
  plugins.push_back(transcription_plugin::init_transcription_plugin(
      {.children = listener_core::capture_session_children(),
       .live_dispatch = listener::DispatchOptions{
           .device_fingerprint = [identifier = inputs.identifier] { return misc_plugin::device_fingerprint(identifier); }},
       .tray_capture_started = tray_plugin::tray_capture_started,
       .tray_capture_ended = tray_plugin::tray_capture_ended}));
  plugins.push_back(search_plugin::init_search_plugin());
  plugins.push_back(audio_priority_plugin::init_audio_priority_plugin());
  plugins.push_back(local_llm_plugin::init_local_llm_plugin());
  {
    local_stt_plugin::LocalSttOptions local_stt;
    if (inputs.root_supervisor) local_stt.root_supervisor = inputs.root_supervisor->actor;
    plugins.push_back(local_stt_plugin::local_stt_plugin_init(std::move(local_stt)));
  }
  plugins.push_back(host::stock::autostart_plugin({.entry_file = config_dir / "autostart" / (inputs.identifier + ".desktop"),
                                                   .executable = executable,
                                                   .args = {"--background"}}));
  return plugins;
}

void on_main_window_close(host::AppHandle app, host::WindowEvent& event) {
  const bool closing_main = event.label == "main" && std::holds_alternative<host::WindowEvent::CloseRequested>(event.kind);
  if (closing_main && !tray_plugin::tray_icon_shown(app)) {
    event.prevent_close();
    app.exit(0);
    return;
  }
  windows_plugin::on_app_window_event(app, event);
  // Hidden, not closed: the user is told once where the window went.
  if (closing_main && event.close_prevented()) tray_plugin::tell_closed_into_tray(app);
}

host::Builder build_app(AppInputs inputs) {
  host::Builder builder;
  if (inputs.db) builder.manage(*inputs.db);
  builder.manage(CrashReportingState{});
  // The recordings and attachments the vault commands hand to the web view, file by file.
  builder.asset_scope(std::make_shared<host::AssetScope>());
  // The files a page in a browser sends (headless only): the plugins register their kinds.
  builder.uploads(std::make_shared<host::Uploads>());
  // A headless launch binds the port of the one before while it is free: a browser tab left open keeps
  // its origin, and with it what it kept of unsaved notes, when the user opens the new address there.
  if (auto cache = platform::cache_dir(); cache && !inputs.identifier.empty())
    builder.headless_port_file(*cache / inputs.identifier / "bridge-port");
  builder.manage(std::shared_ptr<listener_core::AudioProvider>(std::make_shared<listener_core::PulseAudioProvider>()));
  for (auto& plugin : app_plugins(inputs)) builder.plugin(std::move(plugin));
  builder.invoke_handler(app_commands());
  builder.on_window_event(on_main_window_close);
  builder.setup(make_setup_hook({.db = inputs.db,
                                 .root_supervisor = inputs.root_supervisor,
                                 .setup_global_shortcuts = shortcut_plugin::setup_global_shortcuts,
                                 .tray = TrayHooks{.create_tray_menu =
                                                       [](host::AppHandle app, std::promise<TrayMenuResult> result) {
                                                         result.set_value(tray_plugin::create_tray(app));
                                                       },
                                                   .handle_tray_menu_event = tray_plugin::on_tray_menu_event},
                                 .start_search_index_feeding = start_search_index_feeding}));
  return builder;
}

}  // namespace brevanto
