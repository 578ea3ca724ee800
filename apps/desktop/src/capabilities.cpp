#include "capabilities.hpp"

#include <array>
#include <string>
#include <string_view>

namespace brevanto {

namespace {

// The main window hosts the whole app: every command of every plugin.
constexpr std::array<std::string_view, 33> kMainWindowPlugins = {
    "single-instance", "tracing",      "db",     "bedrock",        "calendar",  "todo",      "deep-link", "fs-sync",   "os",
    "export",          "process",      "misc",   "template",       "http",      "store2",    "settings",
    "sfx",             "windows",      "window-state", "search",   "audio-priority", "local-llm", "local-stt", "autostart",
    "transcription",   "global-shortcut", "crvn-tray",
    "deeplink2",       "analytics",    "updater2",    "detect",    "dictation", "clipboard-manager"};

struct Grant {
  std::string_view plugin;  // "" for the app's own commands
  std::string_view command;
};

// A note window shows one session: its rows through the database (bound to that session by the db
// plugin), the theme setting, its transcript by speaker (rendered from what the page passes, no reach of
// its own), its log lines, and the start-up screen's probe of the bridge (an app command). Of the vault
// commands only those that name one session by `sessionId`, and only for its own.
constexpr std::array<Grant, 10> kNoteWindow = {{{"", "is_app_store_build"},
                                               {"db", "execute"},
                                               {"db", "execute_transaction"},
                                               {"db", "subscribe"},
                                               {"db", "unsubscribe"},
                                               {"db", "get_startup_status"},
                                               {"db", "wait_until_ready"},
                                               {"settings", "load"},
                                               {"transcription", "render_transcript_segments"},
                                               {"tracing", "do_log"}}};

// The vault commands whose only reach is the session `sessionId` names (no path, folder or second
// session among their arguments).
constexpr std::array<std::string_view, 12> kNoteWindowVaultCommands = {
    "session_dir",  "load_session_content", "audio_path",      "audio_exist",    "audio_has_speech",
    "audio_metadata", "audio_delete",       "audio_import_data", "attachment_save", "attachment_list",
    "attachment_read", "attachment_remove"};
constexpr std::string_view kNoteWindowVaultRefusal = "This window may reach only its own session's files.";

// The main window opens links and the vault's and exports' files, and writes text exports; no other
// window reaches the file system through these.
constexpr std::array<Grant, 6> kMainWindowFiles = {{{"opener2", "open_url"},
                                                   {"opener2", "open_path"},
                                                   {"opener2", "reveal_item_in_dir"},
                                                   {"fs2", "read_text_file"},
                                                   {"fs2", "write_text_file"},
                                                   {"fs2", "remove"}}};

// The composer and the floating bar send log lines; their window commands are the window manager's grants.
constexpr std::array<Grant, 1> kOverlayWindow = {{{"tracing", "do_log"}}};

// The floating bar asks the main window to stop the recording, to keep its caption toggle, to show
// itself and to act on the dictation it shows.
constexpr std::array<std::string_view, 4> kFloatingBarEmits = {"plugin:windows:floating-bar-stop",
                                                               "plugin:windows:floating-bar-settings-change",
                                                               "plugin:windows:floating-bar-open-main",
                                                               "plugin:windows:floating-bar-dictation-action"};

// The main window announces that its calendar refresh wrote the rows, for its other windows (the
// browser's tabs) to refresh as well.
constexpr std::string_view kMainWindowEmit = "plugin:calendar:calendar-changed-event";

void grant(host::PermissionTables& tables, std::string_view label, std::string_view plugin, std::string_view command) {
  const auto id = "allow-" + host::permission_name(command);
  tables.granted[std::string(label)].insert(plugin.empty() ? id : std::string(plugin) + ":" + id);
}

}  // namespace

void grant_window_capabilities(host::PermissionTables& tables) {
  tables.grants_required = true;
  // The main window's pages may call every app command (the exit handshake among them); a note window
  // only the start-up probe, other windows none.
  tables.granted["main"].insert("allow-*");
  for (auto plugin : kMainWindowPlugins) tables.granted["main"].insert(std::string(plugin) + ":allow-*");
  // Hooks run the user's own commands: only the main window may ask for them.
  grant(tables, "main", "hooks", "run_event_hooks");
  // The script evaluation plugin ("js") is granted to no window.
  // File choosers: only the main window asks the user for a path.
  grant(tables, "main", "dialog", "open");
  grant(tables, "main", "dialog", "save");
  grant(tables, "main", "dialog", "available");
  // update_capture_config has no permission of its own: no window may call it.
  tables.granted["*"].insert("transcription:deny-update-capture-config");
  // The raw sync configuration names the server and the tables: the back end's own steps (the static
  // configuration at launch, the account's and the relay's set-up) give it, never a page.
  tables.granted["*"].insert("db:deny-configure-rezavoviv");
  for (const auto& [plugin, command] : kMainWindowFiles) grant(tables, "main", plugin, command);
  for (const auto& [plugin, command] : kNoteWindow) grant(tables, "note-*", plugin, command);
  for (auto command : kNoteWindowVaultCommands) {
    grant(tables, "note-*", "fs-sync", command);
    tables.own_arguments["note-*"]["plugin:fs-sync|" + std::string(command)] = {"sessionId",
                                                                                std::string(kNoteWindowVaultRefusal)};
  }
  for (const auto& [plugin, command] : kOverlayWindow) {
    grant(tables, "composer", plugin, command);
    grant(tables, "floating-bar", plugin, command);
  }
  for (auto event : kFloatingBarEmits) tables.emits["floating-bar"].insert(std::string(event));
  tables.emits["main"].insert(std::string(kMainWindowEmit));
}

}  // namespace brevanto
