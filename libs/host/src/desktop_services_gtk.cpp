#include "desktop_services_gtk.hpp"

#include <base/log.hpp>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace host {

namespace {

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// Where the icons' images go as PNG files: AppIndicator shows files (or theme names), not pixels.
std::expected<std::filesystem::path, Error> icon_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && *runtime ? runtime : std::filesystem::temp_directory_path();
  auto dir = base / ("brevanto-tray-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(Error("failed to create the tray image directory: " + std::string(std::strerror(errno))));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return std::unexpected(Error("the tray image directory is not this user's: " + dir.string()));
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// Each distinct image is written once, named by its content.
std::expected<std::string, Error> image_file(const TrayImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(Error("invalid tray image"));
  auto dir = icon_directory();
  if (!dir) return std::unexpected(dir.error());
  const auto hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size()));
  char name[64];
  std::snprintf(name, sizeof name, "tray-%ux%u-%016zx", image.width, image.height, hash);
  const auto file = *dir / (std::string(name) + ".png");
  if (!std::filesystem::exists(file)) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height),
                                 int(image.width * 4), nullptr, nullptr);
    const auto partial = file.string() + ".part";
    GErrorText error;
    const bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error.error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return std::unexpected(Error("failed to write the tray image: " + error.text()));
    std::filesystem::rename(partial, file);
  }
  return std::string(name);
}

// A GtkFileFilter pattern matching `extension` in any case ("mp3": "*.[mM][pP]3"); "*" matches every
// file. Extensions come checked: no glob characters but a lone "*".
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += char(std::tolower(c));
      pattern += char(std::toupper(c));
      pattern += ']';
    } else {
      pattern += char(c);
    }
  }
  return pattern;
}

// Where the chooser starts: a folder given is its current folder; a file gives its folder and, when
// saving, the proposed name (a name alone only the name).
void apply_default_path(GtkFileChooser* chooser, const FileDialog& dialog) {
  if (!dialog.default_path || dialog.default_path->empty()) return;
  const std::filesystem::path path(*dialog.default_path);
  const bool saving = dialog.kind == FileDialog::Kind::save;
  std::error_code error;
  if (path.is_absolute() && std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.is_absolute() && std::filesystem::is_directory(path.parent_path(), error))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  if (saving && !path.filename().empty()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  else if (!saving && path.is_absolute() && std::filesystem::is_regular_file(path, error))
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

void show_file_chooser(const FileDialog& dialog, GtkWindow* parent, FileDialogDone done) {
  const auto action = dialog.kind == FileDialog::Kind::save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                      : dialog.kind == FileDialog::Kind::open_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = dialog.kind == FileDialog::Kind::save          ? "Save File"
                               : dialog.kind == FileDialog::Kind::open_folder ? "Open Folder"
                                                                              : "Open File";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.empty() ? fallback_title : dialog.title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, dialog.kind == FileDialog::Kind::save);
  for (const auto& filter : dialog.filters) {
    GtkFileFilter* widget = gtk_file_filter_new();
    gtk_file_filter_set_name(widget, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(widget, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, widget);  // the chooser takes the filter
  }
  apply_default_path(chooser, dialog);
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
        auto* callback = static_cast<FileDialogDone*>(data);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
            path = chosen;
            g_free(chosen);
          }
        }
        auto run = std::move(*callback);
        *callback = nullptr;
        g_object_unref(self);
        if (run) run(std::move(path));
      }),
      new FileDialogDone(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<FileDialogDone*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkDesktopServices : public DesktopServices {
 public:
  explicit GtkDesktopServices(DesktopServicesHooks hooks) : hooks_(std::move(hooks)) {}

  ~GtkDesktopServices() override {
    // Off the main thread the indicators are left to the end of the process.
    if (!hooks_.on_main_thread()) return;
    for (auto& [_, indicator] : indicators_) g_object_unref(indicator);
  }

  bool tray_exists(std::string_view id) const override { return indicators_.contains(id); }

  std::expected<void, Error> tray_build(const TrayIconSpec& spec) override {
    if (indicators_.contains(spec.id)) return std::unexpected(Error("tray icon already exists: " + spec.id));
    auto image = image_file(spec.image);
    if (!image) return std::unexpected(image.error());
    auto dir = icon_directory();
    if (!dir) return std::unexpected(dir.error());
    AppIndicator* indicator =
        app_indicator_new_with_path(spec.id.c_str(), image->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                    dir->c_str());
    if (!indicator) return std::unexpected(Error("failed to create the tray icon"));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicators_.emplace(spec.id, indicator);
    return tray_set_menu(spec.id, spec.menu);
  }

  std::expected<void, Error> tray_set_menu(std::string_view id, const Menu& menu) override {
    auto* indicator = find(id);
    if (!indicator) return std::unexpected(tray_icon_not_found(id));
    GtkWidget* widget = gtk_menu_new();
    for (const auto& item : menu.items()) gtk_menu_shell_append(GTK_MENU_SHELL(widget), make_item(item));
    gtk_widget_show_all(widget);
    app_indicator_set_menu(indicator, GTK_MENU(widget));  // the indicator holds the menu from here
    return {};
  }

  std::expected<void, Error> tray_set_image(std::string_view id, const TrayImage& image) override {
    auto* indicator = find(id);
    if (!indicator) return std::unexpected(tray_icon_not_found(id));
    auto name = image_file(image);
    if (!name) return std::unexpected(name.error());
    app_indicator_set_icon_full(indicator, name->c_str(), "");
    return {};
  }

  std::expected<void, Error> tray_set_title(std::string_view id, const std::string& title) override {
    auto* indicator = find(id);
    if (!indicator) return std::unexpected(tray_icon_not_found(id));
    app_indicator_set_label(indicator, title.c_str(), "");
    return {};
  }

  std::expected<void, Error> tray_set_visible(std::string_view id, bool visible) override {
    auto* indicator = find(id);
    if (!indicator) return std::unexpected(tray_icon_not_found(id));
    app_indicator_set_status(indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  bool tray_host_available() const override {
    GErrorText error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  void show_message_dialog(MessageDialog dialog, DialogDone done) override {
    run_on_main([dialog = std::move(dialog), done = std::move(done)]() mutable { show_dialog(dialog, std::move(done)); });
  }

  void show_file_dialog(FileDialog dialog, FileDialogDone done) override {
    run_on_main([this, dialog = std::move(dialog), done = std::move(done)]() mutable {
      GtkWindow* parent = dialog.parent.empty() || !hooks_.window_widget ? nullptr : hooks_.window_widget(dialog.parent);
      show_file_chooser(dialog, parent, std::move(done));
    });
  }

  std::expected<void, Error> write_clipboard_text(const std::string& text) override {
    auto written = ask_main([text] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), int(text.size()));
      return true;
    });
    if (!written) return std::unexpected(written.error());
    return {};
  }

  std::expected<std::optional<std::string>, Error> read_clipboard_text() override {
    return ask_main([]() -> std::optional<std::string> {
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      if (!text) return std::nullopt;
      std::string out(text);
      g_free(text);
      return out;
    });
  }

  std::expected<void, Error> open_url(const std::string& url) override {
    GErrorText error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error.error))
      return std::unexpected(Error(error.text()));
    return {};
  }

 private:
  AppIndicator* find(std::string_view id) const {
    auto found = indicators_.find(id);
    return found == indicators_.end() ? nullptr : found->second;
  }

  struct ItemData {
    GtkDesktopServices* self;
    std::string id;
  };

  GtkWidget* make_item(const MenuItem& item) {
    if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
    // Labels are plain text: _with_label sets no mnemonic and no markup.
    GtkWidget* widget = item.kind == MenuItem::Kind::check ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                                           : gtk_menu_item_new_with_label(item.text.c_str());
    if (item.kind == MenuItem::Kind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* item_data = static_cast<ItemData*>(data);
          if (item_data->self->hooks_.menu_clicked) item_data->self->hooks_.menu_clicked(MenuEvent{item_data->id});
        }),
        new ItemData{this, item.id}, +[](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
        GConnectFlags(0));
    return widget;
  }

  static void show_dialog(const MessageDialog& dialog, DialogDone done) {
    const auto type = dialog.kind == MessageDialog::Kind::error     ? GTK_MESSAGE_ERROR
                      : dialog.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                                                                    : GTK_MESSAGE_INFO;
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s",
                                               dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    const auto add_button = [&](const std::string& label, int response) {
      GtkWidget* button = gtk_button_new_with_label(label.c_str());
      gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
      gtk_widget_set_can_default(button, TRUE);
      gtk_widget_show(button);
      gtk_dialog_add_action_widget(GTK_DIALOG(widget), button, response);
      return button;
    };
    GtkWidget* other = nullptr;
    if (dialog.buttons) {
      other = add_button(dialog.buttons->second, GTK_RESPONSE_REJECT);
      add_button(dialog.buttons->first, GTK_RESPONSE_ACCEPT);
    } else {
      add_button("OK", GTK_RESPONSE_ACCEPT);
    }
    const bool enter_confirms = dialog.enter_confirms || !other;
    gtk_dialog_set_default_response(GTK_DIALOG(widget), enter_confirms ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
    if (!enter_confirms) gtk_widget_grab_focus(other);
    g_signal_connect_data(
        widget, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
          auto* callback = static_cast<DialogDone*>(data);
          auto run = std::move(*callback);
          *callback = nullptr;
          gtk_widget_destroy(GTK_WIDGET(self));
          if (run) run(response == GTK_RESPONSE_ACCEPT);
        }),
        new DialogDone(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(widget));
  }

  void run_on_main(std::function<void()> job) {
    if (hooks_.on_main_thread()) return job();
    if (!hooks_.post(std::move(job))) base::log::warn("host", "dialog_dropped", {{"reason", "event loop has ended"}});
  }

  template <class F>
  auto ask_main(F query) -> std::expected<decltype(query()), Error> {
    using T = decltype(query());
    if (hooks_.on_main_thread()) return query();
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    if (!hooks_.post([answer, query = std::move(query)] { answer->set_value(query()); }))
      return std::unexpected(Error("event loop has ended"));
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return std::unexpected(Error("the event loop did not answer"));
    return future.get();
  }

  DesktopServicesHooks hooks_;
  std::map<std::string, AppIndicator*, std::less<>> indicators_;
};

}  // namespace

std::unique_ptr<DesktopServices> make_gtk_desktop_services(DesktopServicesHooks hooks) {
  return std::make_unique<GtkDesktopServices>(std::move(hooks));
}

}  // namespace host
