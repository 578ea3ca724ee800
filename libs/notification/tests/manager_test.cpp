// The manager on a clock the test moves: repeats inside 60 s, contexts and their 600 s lifetime, the
// full context table giving way to new keys, the 256-entry bound of recent shows, default icons.
#include "notification/manager.hpp"

#include <base/log.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace notification {
namespace {

using namespace std::chrono_literals;
namespace ni = notification_interface;

struct FakePopup : NotificationPopup {
  std::mutex mutex;
  std::vector<Notification> shown;
  int close_alls = 0;
  void popup_show(const Notification& n) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
  }
  void popup_close_all() override { ++close_alls; }
};

struct Fixture {
  std::shared_ptr<FakePopup> popup = std::make_shared<FakePopup>();
  std::chrono::steady_clock::time_point now{};
  NotificationManager manager{popup, [this] { return now; }};
  std::shared_ptr<base::log::CapturingSubscriber> log = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(log);
  ~Fixture() { base::log::set_subscriber(previous); }

  static Notification keyed(std::string key, std::string session = "s") {
    return ni::NotificationBuilder("T", "M").key(std::move(key)).source(ni::source::Session{std::move(session)}).build();
  }
  std::size_t shows() { return popup->shown.size(); }
  std::optional<std::string> session_of(const std::string& key) {
    auto [k, source] = manager.take_context(key);
    if (!source) return std::nullopt;
    return std::get<ni::source::Session>(*source).session_id;
  }
  std::optional<base::log::Event> last(std::string_view name) {
    auto events = log->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return *it;
    return std::nullopt;
  }
};

std::string field(const std::optional<base::log::Event>& event, std::string_view name) {
  for (const auto& f : event->fields)
    if (f.name == name) return base::log::format_value(f.value);
  return "";
}

TEST(NotificationManagerTest, RepeatsInsideTheWindowAreSkippedFromTheFirstShow) {
  // (offsets of the shows of "a", which of them reach the popup)
  const std::vector<std::pair<std::vector<std::chrono::milliseconds>, std::vector<bool>>> cases = {
      {{0ms, 59'900ms}, {true, false}},
      {{0ms, 60'000ms}, {true, true}},
      {{0ms, 30'000ms, 61'000ms}, {true, false, true}},
  };
  for (const auto& [offsets, expected] : cases) {
    Fixture f;
    const auto start = f.now;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      f.now = start + offsets[i];
      const auto before = f.shows();
      f.manager.show(Fixture::keyed("a", "s" + std::to_string(i)));
      EXPECT_EQ(f.shows() > before, expected[i]) << "show " << i << " at " << offsets[i].count();
    }
    // The context is that of the last show that went through.
    std::size_t last_shown = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (expected[i]) last_shown = i;
    EXPECT_EQ(f.session_of("a"), "s" + std::to_string(last_shown));
    EXPECT_EQ(f.session_of("a"), std::nullopt);  // taken once
  }
  Fixture f;
  f.manager.show(Fixture::keyed("a"));
  f.now += 59'900ms;
  f.manager.show(Fixture::keyed("a"));
  auto skipped = f.last("skipping_notification");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->level, base::log::Level::info);
  EXPECT_EQ(field(skipped, "key"), "a");
  EXPECT_EQ(field(skipped, "duration"), "59.9s");
}

TEST(NotificationManagerTest, UnkeyedNotificationsAlwaysShowAndIconsAreFilledIn) {
  Fixture f;
  auto calendar = ni::Notification{.title = "T", .message = "M", .source = ni::source::CalendarEvent{"e"}};
  for (int i = 0; i < 3; ++i) f.manager.show(calendar);
  f.manager.show(ni::Notification{.title = "T", .message = "M", .source = ni::source::Session{"s"}});
  ASSERT_EQ(f.shows(), 4u);
  EXPECT_EQ(f.popup->shown[0].icon, (ni::NotificationIcon{ni::icon::Overlay{ni::asset::AppIcon{}, ni::asset::Calendar{}}}));
  EXPECT_FALSE(f.popup->shown[3].icon);
  EXPECT_EQ(f.manager.take_context("").second, std::nullopt);
  f.manager.clear();
  EXPECT_EQ(f.popup->close_alls, 1);
}

TEST(NotificationManagerTest, ContextsExpireAt600SecondsAtTheNextShowAndAFullTableGivesWayToTheOldest) {
  Fixture f;
  f.manager.show(Fixture::keyed("old", "first"));
  f.now += 600s;
  // Not dropped until a keyed show gets past the repeat check.
  EXPECT_EQ(f.session_of("old"), "first");
  f.manager.show(Fixture::keyed("old", "again"));
  f.now += 600s;
  f.manager.show(Fixture::keyed("other"));
  EXPECT_EQ(f.session_of("old"), std::nullopt);

  // 256 contexts kept: a new key evicts the oldest and is shown; a key with a context is shown too.
  Fixture full;
  for (int i = 0; i < 256; ++i) {
    full.manager.show(Fixture::keyed("k" + std::to_string(i), "s" + std::to_string(i)));
    full.now += 1ms;
  }
  full.now += 60s;
  full.manager.show(Fixture::keyed("k5", "renewed"));
  full.manager.show(Fixture::keyed("new", "n"));
  EXPECT_EQ(full.shows(), 258u);
  auto evicted = full.last("notification_context_evicted");
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->level, base::log::Level::warn);
  EXPECT_EQ(field(evicted, "key"), "k0");
  EXPECT_EQ(full.session_of("k0"), std::nullopt);
  EXPECT_EQ(full.session_of("k5"), "renewed");
  EXPECT_EQ(full.session_of("new"), "n");
  EXPECT_EQ(full.session_of("k1"), "s1");
  EXPECT_FALSE(full.last("skipping_notification_context_capacity"));
}

TEST(NotificationManagerTest, The257thRecentShowEvictsTheLeastRecentOne) {
  Fixture f;
  for (int i = 0; i < 257; ++i) {
    f.manager.show(Fixture::keyed("k" + std::to_string(i)));
    (void)f.manager.take_context("k" + std::to_string(i));  // user actions keep room in the contexts
    f.now += 10ms;
  }
  EXPECT_EQ(f.shows(), 257u);
  f.manager.show(Fixture::keyed("k0"));  // its recent show went with the 257th
  EXPECT_EQ(f.shows(), 258u);
  f.manager.show(Fixture::keyed("k2"));  // still a repeat
  EXPECT_EQ(f.shows(), 258u);
}

TEST(NotificationManagerTest, ConcurrentShowsOfOneKeyPassOnce) {
  Fixture f;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) f.manager.show(Fixture::keyed("same"));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.shows(), 1u);
}

// What reaches the popup: every shown text within its bound, cut at a character and ending in "…".
TEST(NotificationManagerTest, ShownTextsAreCutToTheirBounds) {
  Fixture f;
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "\u20ac";  // 300 bytes
  Notification n = ni::NotificationBuilder(long_title, std::string(100'000, 'm')).build();
  n.event_details = ni::EventDetails{std::string(kMaxTitleBytes, 'w'), std::nullopt, std::nullopt};
  n.action_label = std::string(kMaxLabelBytes + 1, 'a');
  n.options = std::vector<std::string>{"Record", std::string(1000, 'o')};
  n.footer = ni::NotificationFooter{std::string(kMaxMessageBytes, 'f'), std::string(65, 'l'), std::nullopt};
  f.manager.show(n);
  ASSERT_EQ(f.shows(), 1u);
  const Notification& shown = f.popup->shown[0];
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* what;
    const std::string& text;
    std::string expected;
  };
  std::string title_cut;
  for (int i = 0; i < 84; ++i) title_cut += "\u20ac";  // 252 bytes, then the ellipsis's three: 255
  const Case cases[] = {
      {"title", shown.title, title_cut + ellipsis},
      {"event title at its bound", shown.event_details->what, std::string(kMaxTitleBytes, 'w')},
      {"message", shown.message, std::string(kMaxMessageBytes - 3, 'm') + ellipsis},
      {"action label", *shown.action_label, std::string(kMaxLabelBytes - 3, 'a') + ellipsis},
      {"short option", (*shown.options)[0], "Record"},
      {"long option", (*shown.options)[1], std::string(kMaxLabelBytes - 3, 'o') + ellipsis},
      {"footer text at its bound", shown.footer->text, std::string(kMaxMessageBytes, 'f')},
      {"footer label", shown.footer->action_label, std::string(kMaxLabelBytes - 3, 'l') + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(NotificationManagerTest, DurationsReadAsTheirLargestUnit) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {59'900ms, "59.9s"}, {60s, "60s"}, {1'500us, "1.5ms"}, {999ns, "999ns"}, {0ns, "0ns"}, {2'000'001ns, "2.000001ms"}};
  for (const auto& [d, text] : cases) EXPECT_EQ(format_duration(d), text);
}

}  // namespace
}  // namespace notification
