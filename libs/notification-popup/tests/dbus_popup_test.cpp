// The D-Bus form against a fake notification server on a private bus: replacement by popup key, the
// five-notification bound, actions, close reasons, the start-time rule, markup escaping, and a start
// that fails and is tried again.
#include "notification-popup/dbus_popup.hpp"

#include <base/log.hpp>
#include <test-support/private_bus.hpp>

#include <gtest/gtest.h>

#include <condition_variable>

namespace notification_popup {
namespace {

using namespace std::chrono_literals;
namespace ni = notification_interface;

constexpr const char* kServerXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

struct Notified {
  guint32 replaces = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // id, label, id, label, ...
  std::int32_t expire = 0;
  guint32 id = 0;
};

// org.freedesktop.Notifications: records Notify and CloseNotification, answers with new ids (or the
// replaced one), and emits the server's signals on request.
struct FakeServer {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Notified> notified;
  std::vector<guint32> closed;
  guint32 next_id = 1;
  bool markup = false;
  test_support::FakeBusService service;  // last: its thread ends before the records go

  explicit FakeServer(const std::string& address, bool body_markup = false) : markup(body_markup), service(address) {
    service.add_object("/org/freedesktop/Notifications", kServerXml, [this](const test_support::BusCall& call) { on_call(call); });
    service.own_name("org.freedesktop.Notifications");
  }
  void on_call(const test_support::BusCall& call) {
    std::lock_guard lock(mutex);
    if (call.method == "GetCapabilities") {
      const gchar* caps_markup[] = {"actions", "body-markup", nullptr};
      const gchar* caps_plain[] = {"actions", nullptr};
      g_dbus_method_invocation_return_value(call.invocation,
                                            g_variant_new("(^as)", markup ? caps_markup : caps_plain));
    } else if (call.method == "Notify") {
      Notified n;
      const gchar *app, *icon, *summary, *body;
      GVariantIter* actions;
      GVariant* hints;
      g_variant_get(call.parameters, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces, &icon, &summary, &body, &actions, &hints,
                    &n.expire);
      n.summary = summary;
      n.body = body;
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.emplace_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      n.id = n.replaces ? n.replaces : next_id++;
      const guint32 id = n.id;
      notified.push_back(std::move(n));  // recorded before the caller hears the answer
      g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(u)", id));
    } else if (call.method == "CloseNotification") {
      guint32 id;
      g_variant_get(call.parameters, "(u)", &id);
      closed.push_back(id);
      g_dbus_method_invocation_return_value(call.invocation, nullptr);
    }
    changed.notify_all();
  }
  void emit(const char* signal, GVariant* parameters) {
    service.run([&] {
      g_dbus_connection_emit_signal(service.connection(), nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", signal, parameters, nullptr);
      g_dbus_connection_flush_sync(service.connection(), nullptr, nullptr);
    });
  }
  template <class P>
  bool wait(P done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return done(); });
  }
};

struct Fired {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "confirm k", "option k 1", ...
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
    changed.notify_all();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return events.size() >= n; });
  }
};

std::shared_ptr<PopupHandlers> recording(Fired& fired) {
  auto handlers = std::make_shared<PopupHandlers>();
  const std::pair<PopupAction, const char*> names[] = {{PopupAction::confirm, "confirm"}, {PopupAction::accept, "accept"},
                                                       {PopupAction::dismiss, "dismiss"}, {PopupAction::timeout, "timeout"},
                                                       {PopupAction::footer_action, "footer"}};
  for (auto [action, name] : names)
    handlers->on(action, [&fired, name = std::string(name)](const std::string& key) { fired.add(name + " " + key); });
  handlers->on_option_selected([&fired](const std::string& key, std::int32_t i) {
    fired.add("option " + key + " " + std::to_string(i));
  });
  return handlers;
}

Notification record(std::optional<std::string> key, std::string title = "Standup") {
  Notification n;
  n.key = std::move(key);
  n.title = std::move(title);
  n.message = "Starts <soon> & now";
  return n;
}

TEST(DbusPopupTest, ReplacesByKeyKeepsFiveAndMapsActionsAndCloseReasons) {
  test_support::PrivateBus bus;
  FakeServer server(bus.address());
  Fired fired;
  DbusPopup popup({.handlers = recording(fired), .bus_address = bus.address()});

  auto with_options = record("k1");
  with_options.options = std::vector<std::string>{"Record", "Skip"};
  with_options.footer = ni::NotificationFooter{"Not you?", "Ignore", std::nullopt};
  with_options.timeout = ni::Duration{10, 500'000'000};
  popup.popup_show(with_options);
  ASSERT_TRUE(popup.flush());
  ASSERT_EQ(server.notified.size(), 1u);
  EXPECT_EQ(server.notified[0].actions,
            (std::vector<std::string>{"default", "Open Brevanto", "option-0", "Record", "option-1", "Skip", "option-2",
                                      "Create New Note...", "footer", "Ignore"}));
  EXPECT_EQ(server.notified[0].expire, 10'500);
  EXPECT_EQ(server.notified[0].body, "Starts <soon> & now");  // a server without markup reads plain text

  // The same key replaces it; a keyless record goes by its title.
  auto plain = record("k1");
  plain.action_label = "Join";
  popup.popup_show(plain);
  popup.popup_show(record(std::nullopt, "Retro"));
  ASSERT_TRUE(popup.flush());
  ASSERT_EQ(server.notified.size(), 3u);
  EXPECT_EQ(server.notified[1].replaces, server.notified[0].id);
  EXPECT_EQ(server.notified[1].actions, (std::vector<std::string>{"default", "Open Brevanto", "accept", "Join"}));
  EXPECT_EQ(server.notified[1].expire, 0);
  const guint32 k1 = server.notified[1].id, retro = server.notified[2].id;

  server.emit("ActionInvoked", g_variant_new("(us)", k1, "accept"));
  server.emit("NotificationClosed", g_variant_new("(uu)", k1, 2u));  // after an action: no dismiss
  server.emit("NotificationClosed", g_variant_new("(uu)", retro, 2u));
  ASSERT_TRUE(fired.wait_for_count(2));
  popup.popup_show(record("k3"));
  popup.popup_show(record("k4"));
  ASSERT_TRUE(popup.flush());
  server.emit("NotificationClosed", g_variant_new("(uu)", server.notified[3].id, 1u));
  server.emit("ActionInvoked", g_variant_new("(us)", server.notified[4].id, "default"));
  ASSERT_TRUE(fired.wait_for_count(4));
  EXPECT_EQ(fired.events, (std::vector<std::string>{"accept k1", "dismiss Retro", "timeout k3", "confirm k4"}));

  // Six on screen: the oldest is closed on the server and fires nothing.
  for (int i = 0; i < 6; ++i) popup.popup_show(record("m" + std::to_string(i)));
  ASSERT_TRUE(popup.flush());
  const guint32 m0 = server.notified[5].id;
  EXPECT_TRUE(server.wait([&] { return std::count(server.closed.begin(), server.closed.end(), m0) == 1; }));
  server.emit("NotificationClosed", g_variant_new("(uu)", m0, 3u));
  auto options_again = record("m5");
  options_again.options = std::vector<std::string>{"A", "B"};
  popup.popup_show(options_again);
  ASSERT_TRUE(popup.flush());
  server.emit("ActionInvoked", g_variant_new("(us)", server.notified.back().id, "option-9"));  // out of range
  server.emit("ActionInvoked", g_variant_new("(us)", server.notified.back().id, "option-2"));
  ASSERT_TRUE(fired.wait_for_count(5));
  EXPECT_EQ(fired.events.back(), "option m5 2");

  // Close-all closes the rest without handlers.
  popup.popup_close_all();
  ASSERT_TRUE(popup.flush());
  EXPECT_TRUE(server.wait([&] { return server.closed.size() >= 5; }));
  EXPECT_EQ(fired.events.size(), 5u);
}

TEST(DbusPopupTest, StartTimeRuleMarkupAndARetriedStart) {
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  Fired fired;
  {
    DbusPopup nowhere({.handlers = recording(fired), .bus_address = "unix:path=/nonexistent/brevanto-bus"});
    nowhere.popup_close_all();  // nothing shown yet: no start
    EXPECT_FALSE(nowhere.flush());
    nowhere.popup_show(record("k"));
    nowhere.popup_show(record("k"));
    EXPECT_FALSE(nowhere.flush());
  }
  int failures = 0;
  for (const auto& e : log->events()) failures += e.name == "notification_thread_start_failed";
  EXPECT_EQ(failures, 2);  // each request tried again
  base::log::set_subscriber(previous);

  test_support::PrivateBus bus;
  FakeServer server(bus.address(), true);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  DbusPopup popup({.handlers = recording(fired), .bus_address = bus.address(), .now = [now] { return now; }});
  auto past = record("past");
  past.start_time = 1'700'000'000 - 301;
  auto later = record("later");
  later.start_time = 1'700'000'000;
  popup.popup_show(later);
  popup.popup_show(past);
  ASSERT_TRUE(fired.wait_for_count(1));
  EXPECT_EQ(fired.events, std::vector<std::string>{"timeout past"});
  EXPECT_EQ(server.notified[0].body, "Starts &lt;soon&gt; &amp; now");

  // The summary and every label are escaped as the body is, for the server that reads markup.
  auto marked = record("marked", "<b>Standup</b> & co");
  marked.options = std::vector<std::string>{"<i>Record</i>"};
  marked.footer = ni::NotificationFooter{"Not you?", "<a href='x'>Ignore</a>", std::nullopt};
  auto event = record("event", "Plain");
  event.event_details = ni::EventDetails{"<u>Planning</u>", std::nullopt, std::nullopt};
  event.action_label = "Join & <b>go</b>";
  popup.popup_show(marked);
  popup.popup_show(event);
  ASSERT_TRUE(popup.flush());
  ASSERT_EQ(server.notified.size(), 4u);
  EXPECT_EQ(server.notified[2].summary, "&lt;b&gt;Standup&lt;/b&gt; &amp; co");
  EXPECT_EQ(server.notified[2].actions,
            (std::vector<std::string>{"default", "Open Brevanto", "option-0", "&lt;i&gt;Record&lt;/i&gt;", "option-1",
                                      "Create New Note...", "footer", "&lt;a href=&apos;x&apos;&gt;Ignore&lt;/a&gt;"}));
  EXPECT_EQ(server.notified[3].summary, "&lt;u&gt;Planning&lt;/u&gt;");
  EXPECT_EQ(server.notified[3].actions,
            (std::vector<std::string>{"default", "Open Brevanto", "accept", "Join &amp; &lt;b&gt;go&lt;/b&gt;"}));
  EXPECT_EQ(dbus_expire_timeout(record("x")), 0);
  auto tiny = record("x");
  tiny.timeout = ni::Duration{0, 1};
  EXPECT_EQ(dbus_expire_timeout(tiny), 1);
  tiny.timeout = ni::Duration{UINT64_MAX, 0};
  EXPECT_EQ(dbus_expire_timeout(tiny), INT32_MAX);
}

}  // namespace
}  // namespace notification_popup
