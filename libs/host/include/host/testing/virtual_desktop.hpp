#pragma once
// The headless backend's desktop services: nothing shows; tray icons, dialogs, the clipboard and
// opened URLs are recorded, and tests answer the dialogs.
//
// File choosers are answered at once from a queue in a file (HeadlessOptions::dialog_answers_file,
// BREVANTO_TEST_DIALOG_ANSWERS for the application): a JSON array whose members are paths (strings)
// or null (cancelled) for file choosers, and true (the confirming button) or false for message dialogs
// with two buttons. Each chooser takes the first member when it is one of its kind and writes the file
// back without it. No file, one that cannot be read, an empty queue, a first member of the other kind
// or anything but such an array: the chooser is cancelled, the message dialog stays open for
// answer_dialog (and a malformed file is left as it is). Message dialogs reach a user only when there
// is such a queue (reaches_the_user).
#include "host/desktop_services.hpp"
#include "host/window_backend.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

class VirtualDesktop : public DesktopServices {
 public:
  struct TrayState {
    TrayIconSpec spec;  // the menu and image it shows now
    std::string title;
    bool visible = true;
    int title_sets = 0;  // how often the title was set
    int image_sets = 0;
  };
  struct Dialog {
    std::uint64_t id;
    MessageDialog dialog;
  };

  // `post` queues a job for the main thread (the answers run there).
  explicit VirtualDesktop(std::function<bool(std::function<void()>)> post,
                          std::filesystem::path dialog_answers_file = {})
      : post_(std::move(post)), dialog_answers_file_(std::move(dialog_answers_file)) {}

  bool tray_exists(std::string_view id) const override;
  std::expected<void, Error> tray_build(const TrayIconSpec& spec) override;
  std::expected<void, Error> tray_set_menu(std::string_view id, const Menu& menu) override;
  std::expected<void, Error> tray_set_image(std::string_view id, const TrayImage& image) override;
  std::expected<void, Error> tray_set_title(std::string_view id, const std::string& title) override;
  std::expected<void, Error> tray_set_visible(std::string_view id, bool visible) override;
  bool tray_host_available() const override;
  void show_message_dialog(MessageDialog dialog, DialogDone done) override;
  bool reaches_the_user() const override { return !dialog_answers_file_.empty(); }
  void show_file_dialog(FileDialog dialog, FileDialogDone done) override;
  // Whether file choosers are answered (from a test's queue); a browser's user sees none.
  bool answers_file_dialogs() const { return !dialog_answers_file_.empty(); }
  std::expected<void, Error> write_clipboard_text(const std::string& text) override;
  std::expected<std::optional<std::string>, Error> read_clipboard_text() override;
  std::expected<void, Error> open_url(const std::string& url) override;

  // For tests.
  std::optional<TrayState> tray(std::string_view id) const;
  void set_tray_host_available(bool available);
  // The next tray operation fails with this error (once).
  void fail_next_tray_operation(Error error);
  std::vector<Dialog> open_dialogs() const;
  // Answers the oldest open dialog (its callback runs on the main thread); false when none is open.
  bool answer_dialog(bool confirmed);
  std::vector<std::string> opened_urls() const;
  // Every file chooser asked for, in order, as it was asked.
  std::vector<FileDialog> file_dialogs() const;
  void fail_open_url(std::optional<Error> error);

 private:
  std::expected<void, Error> take_failure();
  std::expected<TrayState*, Error> find(std::string_view id);
  // The queue's first member when `fits` takes it (removed from the file); none otherwise.
  std::optional<nlohmann::json> take_dialog_answer(bool (*fits)(const nlohmann::json&));
  std::expected<void, Error> change(std::string_view id, const std::function<void(TrayState&)>& apply);

  std::function<bool(std::function<void()>)> post_;
  mutable std::mutex mutex_;
  std::map<std::string, TrayState, std::less<>> trays_;
  bool tray_host_ = false;
  std::optional<Error> tray_failure_;
  std::uint64_t next_dialog_ = 1;
  std::deque<std::pair<Dialog, DialogDone>> dialogs_;
  std::filesystem::path dialog_answers_file_;
  std::vector<FileDialog> file_dialogs_;
  std::optional<std::string> clipboard_;
  std::vector<std::string> opened_;
  std::optional<Error> open_failure_;
};

// The headless backend's virtual desktop; null for any other backend.
VirtualDesktop* virtual_desktop(const WindowBackend& backend);

}  // namespace host
