// The desktop backend's tray, dialogs and clipboard in a private X server (the test's thread is the
// main thread).
#include "host/desktop.hpp"
#include "host/testing/gtk_loop.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <test-support/private_bus.hpp>
#include <test-support/window_png.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace host {
namespace {

using testing::run_until;
using testing::toplevel;

// The whole binary talks to a session bus of its own (GLib keeps the first session connection for
// the life of the process, so it is set before any test runs).
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_.emplace();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override { bus_.reset(); }
  static std::string address() { return ::getenv("DBUS_SESSION_BUS_ADDRESS"); }

 private:
  std::optional<test_support::PrivateBus> bus_;
};
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

struct RecordingEvents : BackendEvents {
  void window_event(WindowEvent) override {}
  void page_opened(const std::shared_ptr<Page>&, std::string) override {}
  void page_closed(const Page&) override {}
  void page_message(const std::shared_ptr<Page>&, std::string_view) override {}
  void menu_clicked(MenuEvent event) override { clicks.push_back(event.id); }
  std::vector<std::string> clicks;
};

// The first widget below `root` of `type` whose label is `label`.
GtkWidget* find_labelled(GtkWidget* root, GType type, const std::string& label) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
    const char* text = GTK_IS_MENU_ITEM(root) ? gtk_menu_item_get_label(GTK_MENU_ITEM(root))
                                              : gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  if (GTK_IS_MENU_ITEM(root) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(root)))
    return find_labelled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(root)), type, label);
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* child = children; child && !found; child = child->next)
    found = find_labelled(GTK_WIDGET(child->data), type, label);
  g_list_free(children);
  return found;
}

GtkWidget* find_menu_item(const std::string& label) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item && !found; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child && GTK_IS_MENU(child)) found = find_labelled(child, GTK_TYPE_MENU_ITEM, label);
  }
  g_list_free(windows);
  return found;
}

class DesktopServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    runtime = std::filesystem::temp_directory_path() / ("desktop-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto made = make_desktop_backend(std::make_shared<EmbeddedAssetSource>(embedded_assets()));
    if (!made) GTEST_SKIP() << made.error().to_string();
    backend = std::move(*made);
    ASSERT_TRUE(backend->start(events));
  }
  void TearDown() override {
    backend.reset();
    std::filesystem::remove_all(runtime);
  }

  std::filesystem::path runtime;
  RecordingEvents events;
  std::unique_ptr<WindowBackend> backend;
};

TEST_F(DesktopServicesTest, TrayWritesItsImagesPrivatelyAndDeliversMenuClicks) {
  auto& services = backend->services();
  const TrayImage red{2, 2, std::vector<std::uint8_t>(16, 255)};
  Menu menu;
  menu.append(MenuItem::text_item("head", "Today", false))
      .append(MenuItem::text_item("open", "Open <b>Brevanto</b>"))
      .append(MenuItem::check_item("show", "Show_events", true, true))
      .append(MenuItem::separator());
  ASSERT_TRUE(services.tray_build({.id = "crvn-tray", .image = red, .menu = menu}));
  EXPECT_TRUE(services.tray_exists("crvn-tray"));
  EXPECT_EQ(services.tray_build({.id = "crvn-tray", .image = red}).error().to_string(),
            "tray icon already exists: crvn-tray");
  EXPECT_FALSE(services.tray_set_title("other", "x"));
  EXPECT_TRUE(services.tray_set_title("crvn-tray", "Standup in 2m"));
  EXPECT_TRUE(services.tray_set_visible("crvn-tray", false));
  EXPECT_EQ(services.tray_set_image("crvn-tray", {2, 2, {1, 2, 3}}).error().to_string(), "invalid tray image");
  EXPECT_EQ(services.tray_set_image("crvn-tray", {2000, 1, std::vector<std::uint8_t>(8000)}).error().to_string(),
            "invalid tray image");
  ASSERT_TRUE(services.tray_set_image("crvn-tray", {2, 2, std::vector<std::uint8_t>(16, 7)}));

  const auto dir = runtime / ("brevanto-tray-" + std::to_string(::getuid()));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  int pngs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) pngs += entry.path().extension() == ".png";
  EXPECT_EQ(pngs, 2);  // one file per distinct image

  // Texts are shown as they are: no markup, no mnemonic.
  GtkWidget* open = find_menu_item("Open <b>Brevanto</b>");
  ASSERT_NE(open, nullptr);
  GtkWidget* show = find_menu_item("Show_events");
  ASSERT_NE(show, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(show)));
  EXPECT_FALSE(gtk_widget_get_sensitive(find_menu_item("Today")));
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  gtk_menu_item_activate(GTK_MENU_ITEM(show));
  EXPECT_EQ(events.clicks, (std::vector<std::string>{"open", "show"}));

  Menu rebuilt;
  rebuilt.append(MenuItem::text_item("quit", "Quit"));
  ASSERT_TRUE(services.tray_set_menu("crvn-tray", rebuilt));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item("Quit")));
  EXPECT_EQ(events.clicks.back(), "quit");
}

TEST_F(DesktopServicesTest, TrayHostIsTheStatusNotifierWatcherOnTheSessionBus) {
  auto& services = backend->services();
  EXPECT_FALSE(services.tray_host_available());
  test_support::FakeStatusNotifierWatcher watcher(PrivateSessionBus::address());
  EXPECT_TRUE(services.tray_host_available());
  ASSERT_TRUE(services.tray_build({.id = "watched", .image = {1, 1, {255, 128, 0, 255}}}));
  // AppIndicator registers asynchronously, from the main loop.
  ASSERT_TRUE(run_until([&] { return !watcher.items().empty(); }));
}

TEST_F(DesktopServicesTest, MessageDialogsAnswerWithTheButtonPressedOrFalseWhenClosed) {
  auto& services = backend->services();
  std::optional<bool> first, second;
  services.show_message_dialog({.title = "Quit Brevanto?", .message = "<i>Recording</i> stops.",
                                .buttons = std::pair{"Quit", "_Cancel"}},
                               [&](bool confirmed) { first = confirmed; });
  ASSERT_TRUE(run_until([] { return toplevel("Quit Brevanto?") != nullptr; }));
  auto* dialog = GTK_WIDGET(toplevel("Quit Brevanto?"));
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
#ifdef DESKTOP_DIALOG_SNAPSHOT
  // For a look by eye: the dialog as the X server shows it.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_allocated_width(dialog) > 1; }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  g_usleep(200'000);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(test_support::save_window_png(DESKTOP_DIALOG_SNAPSHOT, gtk_widget_get_window(dialog)), "");
#endif
  ASSERT_NE(find_labelled(dialog, GTK_TYPE_BUTTON, "_Cancel"), nullptr);
  GtkWidget* quit = find_labelled(dialog, GTK_TYPE_BUTTON, "Quit");
  ASSERT_NE(quit, nullptr);
  gtk_button_clicked(GTK_BUTTON(quit));
  ASSERT_TRUE(run_until([&] { return first.has_value(); }));
  EXPECT_TRUE(*first);
  EXPECT_EQ(toplevel("Quit Brevanto?"), nullptr);

  services.show_message_dialog({.title = "Check for Updates", .message = "There are currently no updates available."},
                               [&](bool confirmed) { second = confirmed; });
  ASSERT_TRUE(run_until([] { return toplevel("Check for Updates") != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(toplevel("Check for Updates")), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(run_until([&] { return second.has_value(); }));
  EXPECT_FALSE(*second);
}

// A confirmation that gives something away (the recovery key to another computer) rests on its other
// button: Enter, or a key press meant for the page that the dialog took, declines it.
TEST_F(DesktopServicesTest, AConfirmationNotTakenByEnterDeclinesOnEnter) {
  auto& services = backend->services();
  std::optional<bool> answer;
  services.show_message_dialog({.title = "Give the key?", .message = "m", .kind = MessageDialog::Kind::warning,
                                .buttons = std::pair{"Approve", "Cancel"}, .enter_confirms = false},
                               [&](bool confirmed) { answer = confirmed; });
  ASSERT_TRUE(run_until([] { return toplevel("Give the key?") != nullptr; }));
  auto* dialog = GTK_WINDOW(toplevel("Give the key?"));
  EXPECT_EQ(gtk_window_get_focus(dialog), find_labelled(GTK_WIDGET(dialog), GTK_TYPE_BUTTON, "Cancel"));
  EXPECT_TRUE(gtk_window_activate_default(dialog));
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
}

TEST_F(DesktopServicesTest, ClipboardTextReadsBackExactly) {
  auto& services = backend->services();
  const std::string text = "v1.4.0 (stable)\n0000000000000000000000000000000000000000";
  ASSERT_TRUE(services.write_clipboard_text(text));
  auto read = services.read_clipboard_text();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::optional<std::string>(text));
}

}  // namespace
}  // namespace host
