#include "capabilities.hpp"
#include "commands/app_commands.hpp"
#include "commands/crash_reporting.hpp"
#include "context.hpp"
#include "db/app_data_dir.hpp"
#include "lib/exit_handshake.hpp"

#include <async/runtime.hpp>
#include <host/app.hpp>
#include <host/call.hpp>
#include <host/permissions.hpp>
#include <host/headless.hpp>
#include <host/testing/bridge_client.hpp>
#include <js-plugin/plugin.hpp>
#include <test-support/temp_home.hpp>
#include <windows-plugin/plugin.hpp>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

TEST(Capabilities, EachWindowMayCallWhatItsPagesCallAndNothingElse) {
  host::PermissionTables tables;
  brevanto::grant_window_capabilities(tables);
  struct Case {
    std::string label, plugin, command;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"main", "db", "execute", true},
      {"main", "store2", "get_secret", true},
      {"main", "transcription", "start_capture", true},
      {"main", "detect", "capture_meeting_chat_messages", true},
      {"note-1", "detect", "capture_meeting_chat_messages", false},
      {"main", "dictation", "insert_text", true},
      {"dictation-overlay", "dictation", "show", false},
      {"main", "transcription", "update_capture_config", false},
      {"main", "transcription", "extract_voiceprint_candidates", true},
      {"main", "", "complete_app_exit", true},
      {"main", "", "get_env", true},
      {"note-abc", "", "is_app_store_build", true},
      {"note-abc", "", "get_env", false},
      {"note-abc", "", "complete_app_exit", false},
      {"composer", "", "is_app_store_build", false},
      {"floating-bar", "", "complete_app_exit", false},
      {"floating-bar", "", "is_app_store_build", false},
      {"note-abc", "db", "subscribe", true},
      {"note-abc", "db", "execute_transaction", true},
      {"note-abc", "settings", "load", true},
      {"note-abc", "settings", "save", false},
      {"note-abc", "store2", "get_secret", false},
      {"note-abc", "db", "execute_proxy", false},
      {"note-abc", "transcription", "render_transcript_segments", true},
      {"note-abc", "transcription", "start_capture", false},
      {"note-abc", "transcription", "parse_subtitle", false},
      {"composer", "tracing", "do_log", true},
      {"composer", "db", "execute", false},
      {"floating-bar", "store2", "get_secret", false},
      {"floating-bar", "db", "execute", false},
      {"floating-bar", "transcription", "stop_capture", false},
      {"floating-bar", "transcription", "start_capture", false},
      {"floating-bar", "settings", "save", false},
      {"floating-bar", "settings", "load", false},
      {"composer", "settings", "save", false},
      {"dictation-overlay", "tracing", "do_log", false},
      {"unknown", "db", "execute", false},
      // The vault's files belong to the windows that show sessions.
      {"main", "fs-sync", "delete_folder", true},
      {"note-abc", "fs-sync", "load_session_content", true},
      {"note-abc", "fs-sync", "audio_path", true},
      {"note-abc", "fs-sync", "attachment_save", true},
      // ... but none that takes a path, a folder or a second session.
      {"note-abc", "fs-sync", "write_json_batch", false},
      {"note-abc", "fs-sync", "write_document_batch", false},
      {"note-abc", "fs-sync", "read_document_batch", false},
      {"note-abc", "fs-sync", "scan_and_read", false},
      {"note-abc", "fs-sync", "delete_folder", false},
      {"note-abc", "fs-sync", "create_folder", false},
      {"note-abc", "fs-sync", "move_session", false},
      {"note-abc", "fs-sync", "delete_session_folder", false},
      {"note-abc", "fs-sync", "audio_copy", false},
      {"note-abc", "fs-sync", "audio_import", false},
      {"note-abc", "fs-sync", "audio_source_metadata", false},
      {"note-abc", "fs-sync", "audio_delete_orphaned_expired", false},
      {"note-abc", "fs-sync", "folder_attachment_save", false},
      {"floating-bar", "fs-sync", "delete_folder", false},
      {"composer", "fs-sync", "session_dir", false},
      {"dictation-overlay", "fs-sync", "audio_path", false},
      // Hooks run the user's commands: the main window alone asks for them.
      {"main", "hooks", "run_event_hooks", true},
      {"note-abc", "hooks", "run_event_hooks", false},
      {"floating-bar", "hooks", "run_event_hooks", false},
      {"composer", "hooks", "run_event_hooks", false},
      {"dictation-overlay", "hooks", "run_event_hooks", false},
      // Links, exported files and text exports: the main window only.
      {"main", "opener2", "open_url", true},
      {"main", "fs2", "write_text_file", true},
      {"main", "fs2", "remove", true},
      {"note-abc", "opener2", "open_url", false},
      {"note-abc", "fs2", "read_text_file", false},
      {"floating-bar", "fs2", "write_text_file", false},
      {"composer", "opener2", "open_path", false},
      // The chat assistant's meeting reads answer in the main window only: a note window reaches one session.
      {"main", "db", "list_meetings", true},
      {"main", "db", "get_meeting_transcript", true},
      {"note-abc", "db", "list_meetings", false},
      {"note-abc", "db", "get_meeting", false},
      {"note-abc", "db", "get_recurring_meeting_history", false},
      {"floating-bar", "db", "get_meeting_transcript", false},
      // The legacy import and the removal of its files run and report for the main window only.
      {"main", "db", "run_legacy_import", true},
      {"main", "db", "get_legacy_import_report", true},
      {"main", "db", "get_legacy_cleanup_status", true},
      {"main", "db", "cleanup_legacy_files", true},
      {"note-abc", "db", "run_legacy_import", false},
      {"note-abc", "db", "get_legacy_import_report", false},
      {"note-abc", "db", "cleanup_legacy_files", false},
      {"floating-bar", "db", "get_legacy_cleanup_status", false},
      {"main", "db", "get_legacy_import_items", true},
      {"note-abc", "db", "get_legacy_import_items", false},
      // The raw sync configuration is no page's; the set-up steps and the loop's controls are the main window's.
      {"main", "db", "configure_rezavoviv", false},
      {"note-abc", "db", "configure_rezavoviv", false},
      {"main", "db", "configure_rezavoviv_token", true},
      {"main", "db", "start_rezavoviv", true},
      // Outside requests (the language models) go from the main window only.
      {"main", "http", "fetch", true},
      {"main", "http", "fetch_read_body", true},
      {"note-abc", "http", "fetch", false},
      {"floating-bar", "http", "fetch", false},
      {"composer", "http", "fetch_cancel", false},
      // Script evaluation: no window.
      {"main", "js", "eval", false},
      {"note-abc", "js", "eval", false},
      {"floating-bar", "js", "eval", false},
      {"composer", "js", "eval", false},
      // The clipboard: the main window only.
      {"main", "clipboard-manager", "write_text", true},
      {"main", "clipboard-manager", "read_text", true},
      {"floating-bar", "clipboard-manager", "write_text", false},
      {"note-abc", "clipboard-manager", "read_text", false},
      // File choosers: the main window only.
      {"main", "dialog", "open", true},
      {"main", "dialog", "save", true},
      {"note-abc", "dialog", "open", false},
      {"floating-bar", "dialog", "save", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::is_allowed(tables, c.label, c.plugin, c.command), c.allowed) << c.label << " " << c.plugin << "|" << c.command;
}

// A note window's vault commands name its own session.
TEST(Capabilities, ANoteWindowsVaultCommandsHoldItsOwnSession) {
  host::PermissionTables tables;
  brevanto::grant_window_capabilities(tables);
  const std::string refusal = "This window may reach only its own session's files.";
  const auto refused = [&](std::string_view label, std::string_view cmd, const json& args) {
    return host::own_argument_refusal(tables, label, cmd, host::CallArgs(args));
  };
  EXPECT_EQ(refused("note-abc", "plugin:fs-sync|audio_delete", {{"sessionId", "abc"}}), std::nullopt);
  EXPECT_EQ(refused("note-abc", "plugin:fs-sync|attachment_save", {{"sessionId", "abc"}, {"filename", "a.png"}}), std::nullopt);
  EXPECT_EQ(refused("note-abc", "plugin:fs-sync|audio_delete", {{"sessionId", "xyz"}}), refusal);
  EXPECT_EQ(refused("note-abc", "plugin:fs-sync|attachment_read", {{"sessionId", "../abc"}, {"attachmentId", "a"}}), refusal);
  EXPECT_EQ(refused("note-abc", "plugin:fs-sync|load_session_content", json::object()), refusal);
  // The main window names any session.
  EXPECT_EQ(refused("main", "plugin:fs-sync|audio_delete", {{"sessionId", "xyz"}}), std::nullopt);
}

// The plugins whose commands every window may call, in the shipped tables.
TEST(Capabilities, EveryWindowMayCallTheCommandsOfTheShortcutPermissionsOverlayAndIconPlugins) {
  const auto tables = brevanto::generated_context({}).permissions;
  const std::vector<std::pair<std::string, std::vector<std::string>>> plugins = {
      {"shortcut", {"configure", "register_hotkey", "set_active", "unregister_hotkey", "validate"}},
      {"permissions", {"check_permission", "close_permission_assistant", "open_permission", "permission_guidance",
                       "request_permission", "reset_permission"}},
      {"overlay", {"remove_fake_window", "set_fake_window_bounds"}},
  };
  for (const auto& [plugin, commands] : plugins) {
    EXPECT_EQ(tables.declared.at(plugin).size(), 2 * commands.size()) << plugin;
    for (const std::string label : {"main", "floating-bar", "note-abc", "composer"})
      for (const auto& command : commands)
        EXPECT_TRUE(host::is_allowed(tables, label, plugin, command)) << label << " " << plugin << "|" << command;
  }
  EXPECT_TRUE(tables.declared.at("shortcut").contains("deny-set-active"));
  EXPECT_TRUE(tables.declared.at("permissions").contains("deny-close-permission-assistant"));
  for (const std::string label : {"main", "floating-bar", "note-abc"}) {
    for (const std::string command : {"get_icon", "reset_dock_icon", "set_dock_icon", "set_recording_indicator"})
      EXPECT_TRUE(host::is_allowed(tables, label, "icon", command)) << label << " icon|" << command;
    EXPECT_FALSE(host::is_allowed(tables, label, "icon", "set_notification_badge")) << label;
  }
}

TEST(Capabilities, TheFloatingBarEmitsItsRequestsAndTheMainWindowItsCalendarAnnouncement) {
  host::PermissionTables tables;
  brevanto::grant_window_capabilities(tables);
  struct Case {
    std::string label, event;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"floating-bar", "plugin:windows:floating-bar-stop", true},
      {"floating-bar", "plugin:windows:floating-bar-settings-change", true},
      {"floating-bar", "plugin:windows:floating-bar-open-main", true},
      {"floating-bar", "plugin:windows:floating-bar-dictation-action", true},
      {"main", "plugin:windows:floating-bar-dictation-action", false},
      {"note-abc", "plugin:windows:floating-bar-open-main", false},
      {"floating-bar", "plugin:windows:navigate", false},
      {"floating-bar", "plugin:transcription:capture-lifecycle-event", false},
      {"main", "plugin:windows:floating-bar-stop", false},
      {"note-abc", "plugin:windows:floating-bar-settings-change", false},
      {"composer", "plugin:windows:floating-bar-stop", false},
      {"main", "plugin:calendar:calendar-changed-event", true},
      {"floating-bar", "plugin:calendar:calendar-changed-event", false},
      {"note-abc", "plugin:calendar:calendar-changed-event", false},
      {"composer", "plugin:calendar:calendar-changed-event", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::may_emit(tables, c.label, c.event), c.allowed) << c.label << " " << c.event;
}

// The shipped permission tables, the app's commands and the window manager behind the real headless
// bridge: each window's page joins with its own token.
struct GrantedApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<host::App> app;
  std::future<int> loop;

  GrantedApp() {
    host::HeadlessOptions options;
    options.token = "test-token";
    options.announce = [](const std::string&) {};
    host::Builder builder;
    builder.executor(runtime.executor())
        .backend(host::make_headless_backend(nullptr, options))
        .plugin(windows_plugin::windows_plugin_init())
        .plugin(js_plugin::init_js_plugin())
        .manage(brevanto::CrashReportingState{})
        .invoke_handler(brevanto::app_commands());
    auto built = builder.build(brevanto::generated_context({}));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    loop = std::async(std::launch::async, [this] { return app->run(); });
    while (handle().backend().on_main_thread()) std::this_thread::yield();
    for (const char* label : {"main", "floating-bar", "note-abc", "composer"})
      if (!handle().create_window({.label = label})) throw std::runtime_error(std::string("no window ") + label);
  }
  ~GrantedApp() {
    handle().exit(0);
    loop.wait();
    app.reset();
    runtime.shutdown();
  }

  host::AppHandle handle() const { return app->handle(); }
  host::testing::BridgeClient page(const std::string& label) const {
    return host::testing::BridgeClient(host::headless_endpoint(handle().backend())->port,
                                       *host::headless_window_token(handle().backend(), label), label);
  }
};

TEST(Capabilities, TheBridgeRefusesAppAndWindowCommandsAsTheTablesSay) {
  test_support::TempHome home;
  GrantedApp t;
  const bool reporting = brevanto::crash_reporting_switch().load();
  const json main_window{{"type", "main"}};
  const json own_note{{"type", "note"}, {"value", "abc"}};
  const json other_note{{"type", "note"}, {"value", "xyz"}};
  struct Case {
    std::string label, cmd;
    json args;
    bool allowed;
  };
  const std::vector<Case> cases{
      // The floating bar's page reads its state and fits its window to what it shows; it asks the main
      // window for everything else by event.
      {"floating-bar", "complete_app_exit", json::object(), false},
      {"floating-bar", "request_local_database_reset", json::object(), false},
      {"floating-bar", "set_crash_reporting_enabled", {{"enabled", !reporting}}, false},
      {"floating-bar", "get_env", {{"key", "LANG"}}, false},
      {"floating-bar", "is_app_store_build", json::object(), false},
      {"floating-bar", "plugin:windows|window_show", {{"window", main_window}}, false},
      {"floating-bar", "plugin:windows|window_destroy", {{"window", main_window}}, false},
      {"floating-bar", "plugin:windows|floating_bar_hide", json::object(), false},
      {"floating-bar", "plugin:windows|floating_bar_current_state", json::object(), true},
      {"floating-bar", "plugin:windows|floating_bar_fit_content", {{"width", 106}, {"height", 38}}, true},
      // A note window: the start-up probe, window commands on itself only, and nothing of the bar's.
      {"note-abc", "plugin:windows|floating_bar_fit_content", {{"width", 106}, {"height", 38}}, false},
      {"note-abc", "complete_app_exit", json::object(), false},
      {"note-abc", "request_local_database_reset", json::object(), false},
      {"note-abc", "set_crash_reporting_enabled", {{"enabled", !reporting}}, false},
      {"note-abc", "get_env", {{"key", "LANG"}}, false},
      {"note-abc", "is_app_store_build", json::object(), true},
      {"note-abc", "plugin:windows|window_hide", {{"window", main_window}}, false},
      {"note-abc", "plugin:windows|window_destroy", {{"window", main_window}}, false},
      {"note-abc", "plugin:windows|window_navigate", {{"window", main_window}, {"path", "/app/settings"}}, false},
      {"note-abc", "plugin:windows|window_is_exists", {{"window", other_note}}, false},
      {"note-abc", "plugin:windows|window_emit_navigate", {{"window", main_window}, {"event", {{"path", "/app"}}}}, false},
      {"note-abc", "plugin:windows|window_is_exists", {{"window", own_note}}, true},
      {"note-abc", "plugin:windows|window_hide", {{"window", own_note}}, true},
      {"composer", "plugin:windows|window_hide", {{"window", main_window}}, false},
      {"composer", "get_env", {{"key", "LANG"}}, false},
      // The main window calls them all, on every window.
      {"main", "get_env", {{"key", "LANG"}}, true},
      {"main", "is_crash_reporting_enabled", json::object(), true},
      {"main", "plugin:windows|window_is_exists", {{"window", other_note}}, true},
      {"main", "plugin:windows|window_hide", {{"window", own_note}}, true},
      // The script evaluation plugin is there, and no page reaches it.
      {"main", "plugin:js|eval", {{"code", "1 + 1"}}, false},
      {"note-abc", "plugin:js|eval", {{"code", "1 + 1"}}, false},
      {"floating-bar", "plugin:js|eval", {{"code", "for (;;) {}"}}, false},
  };
  for (const auto& c : cases) {
    auto page = t.page(c.label);
    const auto answer = page.call(c.cmd, c.args);
    if (c.allowed) EXPECT_EQ(answer["type"], "resolve") << c.label << " " << c.cmd << " " << answer.dump();
    else EXPECT_EQ(answer.value("error", json()), "Command " + c.cmd + " not allowed by ACL") << c.label << " " << c.cmd;
  }
  // The refused calls did nothing: the app runs, the switch and the data folder are as they were.
  EXPECT_FALSE(brevanto::ExitHandshake::process_wide().acknowledged.load());
  EXPECT_EQ(brevanto::crash_reporting_switch().load(), reporting);
  const auto data_dir = brevanto::resolve_app_data_dir("ai.theosme.brevanto.stable");
  ASSERT_TRUE(data_dir);
  EXPECT_FALSE(std::filesystem::exists(*data_dir / "app.db.reset-requested"));
  EXPECT_TRUE(t.handle().window("main"));
  EXPECT_EQ(t.page("main").call("is_app_store_build")["type"], "resolve");
}

}  // namespace
