#pragma once
// The desktop's shell facilities beside the windows: tray icons, message dialogs, file choosers, the
// clipboard and opening a URL with the desktop's default handler. The desktop backend uses the real
// ones (tray: ayatana AppIndicator; dialogs: GtkMessageDialog and GtkFileChooserNative; clipboard:
// GtkClipboard; opener: GIO); the
// headless backend has virtual ones that record what was asked and let tests answer
// (host/testing/virtual_desktop.hpp). AppHandle::desktop_services() reaches them.
#include "host/error.hpp"
#include "host/tray.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct MessageDialog {
  enum class Kind { info, warning, error };
  std::string title;
  std::string message;  // plain text
  Kind kind = Kind::info;
  // The two buttons' labels: the confirming one first. None: one "OK" button.
  std::optional<std::pair<std::string, std::string>> buttons;
  // False: the focus and Enter rest on the other button, for a confirmation that gives something away
  // (a key press the user meant for the page when the dialog came up does not confirm it).
  bool enter_confirms = true;
};

// Called once on the main thread: true when the confirming button was pressed, false for the other
// button or when the dialog was closed otherwise.
using DialogDone = std::function<void(bool confirmed)>;

// A named group of file name extensions a file chooser offers ("Audio": mp3, wav). An extension has
// no dot and is matched whatever its case; "*" stands for every file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;

  bool operator==(const FileFilter&) const = default;
};

struct FileDialog {
  enum class Kind { open_file, open_folder, save };
  Kind kind = Kind::open_file;
  std::string title;  // empty: the desktop's own
  std::vector<FileFilter> filters;
  // A folder to start in, or a file: its folder, and (saving) its name as the proposed one. A name
  // without a folder only proposes the name.
  std::optional<std::string> default_path;
  // The window that asked, to which the chooser is modal; empty: none.
  std::string parent;

  bool operator==(const FileDialog&) const = default;
};

// Called once on the main thread with the chosen path, or none when the chooser was cancelled.
using FileDialogDone = std::function<void(std::optional<std::string> path)>;

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Tray icons by id; main thread only. An id that has no icon fails with "tray icon not found: <id>".
  virtual bool tray_exists(std::string_view id) const = 0;
  // Fails with "tray icon already exists: <id>" for an id in use, or when the desktop has no tray.
  virtual std::expected<void, Error> tray_build(const TrayIconSpec& spec) = 0;
  virtual std::expected<void, Error> tray_set_menu(std::string_view id, const Menu& menu) = 0;
  virtual std::expected<void, Error> tray_set_image(std::string_view id, const TrayImage& image) = 0;
  // The text beside the icon; empty shows none.
  virtual std::expected<void, Error> tray_set_title(std::string_view id, const std::string& title) = 0;
  virtual std::expected<void, Error> tray_set_visible(std::string_view id, bool visible) = 0;
  // Whether a tray host is there to show icons (on Linux: a StatusNotifier watcher on the session
  // bus). An icon built without one exists but nobody sees it.
  virtual bool tray_host_available() const = 0;

  // Any thread. Not modal: returns at once; `done` runs on the main thread when it is answered.
  virtual void show_message_dialog(MessageDialog dialog, DialogDone done) = 0;
  // Whether a message dialog reaches someone who can answer it (the browser mode shows none). What
  // only the user may decide, outside the page, is asked only where this holds.
  virtual bool reaches_the_user() const { return true; }

  // Any thread. Not modal to the caller: returns at once; `done` runs on the main thread with the
  // answer. Saving asks before replacing a file that exists.
  virtual void show_file_dialog(FileDialog dialog, FileDialogDone done) = 0;

  // Any thread.
  virtual std::expected<void, Error> write_clipboard_text(const std::string& text) = 0;
  virtual std::expected<std::optional<std::string>, Error> read_clipboard_text() = 0;

  // Any thread. Hands `url` to the desktop's default handler of its scheme.
  virtual std::expected<void, Error> open_url(const std::string& url) = 0;
};

Error tray_icon_not_found(std::string_view id);

}  // namespace host
