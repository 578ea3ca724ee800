#pragma once
// The framework's stock plugins: small, general facilities that applications register by name.
//
//   "single-instance"  a second launch hands its arguments to the running process and exits 0
//   "deep-link"        the application's URL schemes: registration with the desktop, incoming links
//   "window-state"     size, position and maximized state of windows, saved at exit and restored on
//                      request
//   "global-shortcut"  system-wide key combinations (X11 key grabs; host/global_shortcut.hpp)
//   "autostart"        launch at login (an XDG autostart entry)
//   "process"          exit and restart from the front end
//   "os"               facts about the operating system
//   "http"             the front end's HTTP fetch (host/http_fetch.hpp)
//   "dialog"           file choosers: open a file or a folder, save a file
//   "clipboard-manager" the desktop's clipboard text
//
// Paths are given by the application (the framework does not decide where files live).
#include "host/app_handle.hpp"
#include "host/error.hpp"
#include "host/plugin.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host::stock {

// --- single-instance -------------------------------------------------------------------------------

// The running instance receives the second launch's argument list (program path first) and working
// directory, on the main thread.
using SecondInstanceCallback =
    std::function<void(AppHandle app, std::vector<std::string> args, std::string working_dir)>;

struct SingleInstanceOptions {
  // The Unix socket "<identifier>.instance.sock" is made in this directory (created when missing).
  std::filesystem::path socket_dir;
  SecondInstanceCallback on_second_instance;
  // The arguments handed over by a second launch; this process's own by default.
  std::optional<std::vector<std::string>> args;
};

// Set-up: when another process of the same identifier listens on the socket, hands it this launch's
// arguments, waits for its acknowledgement, says "<product name> is already running: its window is
// brought forward." on standard error and ends this process with exit code 0. Otherwise listens
// for later launches (accepting only connections of the same user). A socket that cannot be made is
// logged and the application runs without the facility.
Plugin single_instance_plugin(SingleInstanceOptions options);

// --- deep-link -------------------------------------------------------------------------------------

struct DeepLinkOptions {
  std::vector<std::string> schemes;  // e.g. {"corvane"}
  // Where the desktop entry goes ($XDG_DATA_HOME/applications) and the MIME defaults file
  // ($XDG_CONFIG_HOME/mimeapps.list).
  std::filesystem::path applications_dir;
  std::filesystem::path mimeapps_file;
  std::filesystem::path executable;  // the program the entry launches
  // The arguments of this launch (program path first); this process's own by default.
  std::optional<std::vector<std::string>> launch_args;
};

// Managed state of the "deep-link" plugin.
class DeepLink {
 public:
  explicit DeepLink(DeepLinkOptions options) : options_(std::move(options)) {}

  // Writes the desktop entry "<identifier>.desktop" handling every scheme and makes it the default
  // handler of "x-scheme-handler/<scheme>".
  std::expected<void, Error> register_all(const AppHandle& app) const;

  // The argument list of a launch (program path first). When it holds exactly one further argument
  // and that is a URL of a registered scheme, records it as the current link and emits
  // "deep-link://new-url" with a list of that URL. Any other list is ignored.
  void handle_args(const AppHandle& app, const std::vector<std::string>& args);

  std::optional<std::string> current() const;
  bool is_registered_url(std::string_view text) const;
  // The links this process was launched with: its arguments after the program path that are URLs of
  // a registered scheme, in order. Read from the arguments once; the same list every time.
  std::vector<std::string> launch_urls() const;

 private:
  DeepLinkOptions options_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::string>> current_ = std::make_shared<std::optional<std::string>>();
  std::shared_ptr<std::optional<std::vector<std::string>>> launch_urls_ =
      std::make_shared<std::optional<std::vector<std::string>>>();
};

// Places DeepLink in managed state. Command: get_current → string array or null.
Plugin deep_link_plugin(DeepLinkOptions options);

// --- window-state ----------------------------------------------------------------------------------

struct WindowStateOptions {
  std::filesystem::path file;                 // e.g. <config dir>/<identifier>/.window-state.json
  std::set<std::string> denylist;             // windows never saved or restored
};

// Records the size and position of every window that is not on the denylist as it changes (not
// while it is maximized), saves them with each window's maximized state to the file when the
// application exits, and restores them on request.
Plugin window_state_plugin(WindowStateOptions options);

// Which parts of a window's state a save or a restore covers.
namespace state_flags {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t all = size | position | maximized;
}  // namespace state_flags

// Applies the saved parts of window `label`'s state that `flags` name, if any.
void restore_window_state(const AppHandle& app, std::string_view label, std::uint32_t flags = state_flags::all);

// Writes the recorded state of every window to the file now, the parts that `flags` name (others
// keep what the file had). Fails when the plugin is not registered or the file cannot be written.
std::expected<void, Error> save_window_state(const AppHandle& app, std::uint32_t flags = state_flags::all);

// --- autostart -------------------------------------------------------------------------------------

struct AutostartOptions {
  std::filesystem::path entry_file;  // <config dir>/autostart/<identifier>.desktop
  std::filesystem::path executable;
  std::vector<std::string> args;     // passed on the login launch, e.g. {"--background"}
};

// Commands: enable, disable, is_enabled.
Plugin autostart_plugin(AutostartOptions options);

// --- dialog --------------------------------------------------------------------------------------

// Commands, each answering the chosen path or null when the chooser was cancelled; the chooser is
// modal to the calling window (host/desktop_services.hpp shows it):
//   open {options: {title?, directory?, filters?: [{name, extensions}], defaultPath?}}
//   save {options: {title?, defaultPath?, filters?}}
// An extension is given without its dot, "*" for every file; one holding a glob character, a "/" or
// a leading dot is refused. Every answer is recorded in the app's PickedFiles (host/picked_files.hpp)
// for the calling window; the plugin's set-up manages one when the app has none.
// Where a chooser starts when the page names no full path: saving, in `save_folder` (the app's export
// folder; the page's name, if any, proposed in it); opening, in the window's last folder used; else,
// or when that folder is gone, in `home`.
struct DialogOptions {
  std::function<std::optional<std::filesystem::path>(const AppHandle&)> save_folder;
  std::optional<std::filesystem::path> home;
};
Plugin dialog_plugin(DialogOptions options = {});

// --- process, os -----------------------------------------------------------------------------------

// Commands: exit {code}, restart.
Plugin process_plugin();

// Commands: platform, arch, family, version, hostname, locale.
Plugin os_plugin();

// --- clipboard-manager -----------------------------------------------------------------------------

// Commands over the desktop services' clipboard (the CLIPBOARD selection; headless, the virtual
// desktop's): write_text {text} → null; read_text → the text, or null when the clipboard holds none.
// A failure answers the desktop's error text.
Plugin clipboard_manager_plugin();

}  // namespace host::stock
