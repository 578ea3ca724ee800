// The drawn popups in a private X server: six shown (the first evicted, five stacked at the top right;
// screenshots written beside the binary), then pointer clicks synthesised with XTest on the close
// control, a body, an action button and an entry of the options menu, and details expanded by a
// click. Skips without a display.
#include "notification-popup/drawn_popup.hpp"

#include <gtest/gtest.h>  // before X11's macros

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <test-support/window_png.hpp>

#include <algorithm>
#include <thread>

namespace notification_popup {
namespace {

using namespace std::chrono_literals;
namespace ni = notification_interface;

Notification record(std::string key, std::string title, std::string message) {
  Notification n;
  n.key = std::move(key);
  n.title = std::move(title);
  n.message = std::move(message);
  return n;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

void settle() { pump_until([] { return false; }, 300ms); }

struct Shown {
  GtkWidget* widget;
  int x, y, width, height;
};

// The popup windows on screen, top to bottom (menus are popups too, but not notifications).
std::vector<Shown> popups() {
  std::vector<Shown> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
        gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_NOTIFICATION)
      continue;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    out.push_back({GTK_WIDGET(window), x, y, gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                   gtk_widget_get_allocated_height(GTK_WIDGET(window))});
  }
  g_list_free(all);
  std::ranges::sort(out, {}, &Shown::y);
  return out;
}

// The mapped menu's items, with their places on the screen.
std::vector<std::pair<std::string, GdkRectangle>> menu_items() {
  std::vector<std::pair<std::string, GdkRectangle>> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(i->data), &a);
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(i->data)), &ox, &oy);
      out.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), GdkRectangle{ox + a.x, oy + a.y, a.width, a.height}});
    }
    g_list_free(items);
  }
  g_list_free(all);
  return out;
}

void click_at(int x, int y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  settle();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

class DrawnPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr) || !drawn_popups_supported()) GTEST_SKIP() << "no X11 display";
    for (auto [action, name] : {std::pair{PopupAction::confirm, "confirm"}, {PopupAction::accept, "accept"},
                                {PopupAction::dismiss, "dismiss"}, {PopupAction::timeout, "timeout"},
                                {PopupAction::footer_action, "footer"}})
      handlers->on(action, [this, name = std::string(name)](const std::string& key) { fired.push_back(name + ":" + key); });
    handlers->on_option_selected(
        [this](const std::string& key, std::int32_t i) { fired.push_back("option:" + key + ":" + std::to_string(i)); });
    popup = std::make_unique<DrawnPopup>(DrawnPopupOptions{.handlers = handlers});
  }
  void TearDown() override {
    if (!popup) return;
    popup.reset();
    pump_until([] { return popups().empty(); });
  }

  std::shared_ptr<PopupHandlers> handlers = std::make_shared<PopupHandlers>();
  std::vector<std::string> fired;
  std::unique_ptr<DrawnPopup> popup;
};

const std::int64_t kUnixNow = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();

TEST_F(DrawnPopupTest, SixShownFiveStandAndClicksReachTheHandlers) {
  auto evicted = record("evicted", "Evicted first", "never seen");

  auto meeting = record("meeting", "Design review", "Starts soon");
  meeting.source = ni::source::CalendarEvent{"event-1"};
  meeting.icon = ni::NotificationSource(ni::source::CalendarEvent{"event-1"}).default_icon();
  meeting.start_time = kUnixNow + 150;
  meeting.action_label = "Join & record";

  auto stop = record("stop", "Still in a meeting?", "msg");
  stop.action_variant = ni::NotificationActionVariant::Destructive;
  stop.action_label = "Stop";
  stop.timeout = ni::Duration{60, 0};
  stop.icon = ni::icon::SystemSymbol{"video"};

  auto choices = record("choices", "Which meeting is this?", "Pick the meeting to note");
  choices.options = {{"Standup", "1:1 with Ada", "Planning"}};
  choices.icon = ni::icon::SystemSymbol{"calendar"};

  auto mic = record("mic", "Zoom is using the microphone", "Take notes of this call?");
  mic.source = ni::source::MicDetected{{"Zoom"}, {}, {}};
  mic.event_details = ni::EventDetails{"Weekly sync", "Europe/Oslo", "Room 4 <b>not bold</b>"};
  mic.participants = {{ni::Participant{"Ada Lovelace", "ada@example.org", ni::ParticipantStatus::Accepted},
                       ni::Participant{std::nullopt, "bo@example.org", ni::ParticipantStatus::Maybe}}};
  mic.footer = ni::NotificationFooter{"Recorded notes stay on this computer", "Settings", std::nullopt};

  auto plain = record("plain", "A very long title that cannot fit beside the button at all",
                      "Closing the window leaves Brevanto running in the tray. Open it again from the tray icon, or "
                      "choose \u201cQuit Completely\u2026\u201d there to end it.");
  plain.icon = ni::icon::Hidden{};

  for (const auto& n : {evicted, meeting, stop, choices, mic, plain}) popup->popup_show(n);
  ASSERT_TRUE(pump_until([] { return popups().size() == 5; }));
  settle();
  auto shown = popups();
  ASSERT_EQ(shown.size(), 5u);
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  EXPECT_EQ(shown[0].x, area.x + area.width - 384);
  EXPECT_EQ(shown[0].y, area.y + 15);
  EXPECT_EQ(shown[1].y, shown[0].y + 64 + 10);
  EXPECT_EQ(shown[4].y, shown[3].y + 92 + 10);  // the footer's popup is 92 tall
  // Messages longer than a line wrap and grow their popups: the stop countdown's by a line, the plain
  // one's (three sentences) by several.
  EXPECT_GE(shown[1].height, 64 + 12);
  EXPECT_EQ(shown[2].y, shown[1].y + shown[1].height + 10);
  EXPECT_GE(shown[4].height, 64 + 3 * 12);
  EXPECT_EQ(test_support::save_window_png(DRAWN_POPUPS_SNAPSHOT), "");
  EXPECT_TRUE(fired.empty());  // the evicted one reports nothing

  // The mic popup has details: a body click expands it and pushes the one below down.
  click_at(shown[3].x + 120, shown[3].y + 40);
  ASSERT_TRUE(pump_until([] { return popups().size() == 5 && popups()[3].height == 380; }));
  settle();
  EXPECT_EQ(popups()[4].y, popups()[3].y + 380 + 10);
  EXPECT_EQ(test_support::save_window_png(DRAWN_POPUP_EXPANDED_SNAPSHOT), "");
  click_at(popups()[3].x + 280, popups()[3].y + 20);  // "Show less"
  ASSERT_TRUE(pump_until([] { return popups()[3].height == 92; }));

  // Each close moves the ones below up: the places are read again after each.
  shown = popups();
  click_at(shown[0].x + 10, shown[0].y + 10);  // the close control, drawn once the pointer is there
  ASSERT_TRUE(pump_until([&] { return fired.size() == 1 && popups().size() == 4; }));
  shown = popups();
  EXPECT_EQ(shown[0].y, area.y + 15);
  click_at(shown[0].x + 240, shown[0].y + 30);  // the stop popup's button
  ASSERT_TRUE(pump_until([&] { return fired.size() == 2 && popups().size() == 3; }));
  shown = popups();
  click_at(shown[2].x + 100, shown[2].y + 40);  // the plain popup's body
  ASSERT_TRUE(pump_until([&] { return fired.size() == 3; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"dismiss:meeting", "accept:stop", "confirm:plain"}));

  // The options popup moved to the top; its button opens the menu at the pointer.
  ASSERT_TRUE(pump_until([] { return popups().size() == 2; }));
  shown = popups();
  click_at(shown[0].x + 240, shown[0].y + 30);
  ASSERT_TRUE(pump_until([] { return menu_items().size() == 4; }));
  settle();
  auto items = menu_items();
  EXPECT_EQ(items[3].first, "Create New Note...");
  EXPECT_EQ(test_support::save_window_png(DRAWN_POPUP_MENU_SNAPSHOT), "");
  click_at(items[1].second.x + 10, items[1].second.y + items[1].second.height / 2);
  ASSERT_TRUE(pump_until([&] { return fired.size() == 4; }));
  EXPECT_EQ(fired.back(), "option:choices:1");
  ASSERT_TRUE(pump_until([] { return popups().size() == 1; }));

  popup->popup_close_all();
  ASSERT_TRUE(pump_until([] { return popups().empty(); }));
  EXPECT_EQ(fired.size(), 4u);
}

}  // namespace
}  // namespace notification_popup
