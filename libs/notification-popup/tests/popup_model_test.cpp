// The drawn popup's rules without windows: layouts, texts, hit tests and the countdown, then the stack
// on a fake window system with clocks the tests move (replacement, eviction, stacking, clicks, the
// options menu, hovering and ticks).
#include "notification-popup/popup_stack.hpp"

#include <gtest/gtest.h>

#include <map>

namespace notification_popup {
namespace {

using namespace std::chrono_literals;
namespace ni = notification_interface;
using Instant = std::chrono::steady_clock::time_point;

Notification record(std::string title, std::string message = "message") {
  Notification n;
  n.title = std::move(title);
  n.message = std::move(message);
  return n;
}

constexpr std::int64_t kNow = 1'800'000'000;

TEST(PopupModelTest, LayoutsOfBothForms) {
  auto plain = record("t");
  auto l = popup_layout(plain, false);
  EXPECT_TRUE(l.show_icon);
  EXPECT_EQ(l.height, 64);
  EXPECT_EQ(l.title, (Rect{48, 12, 172, 18}));
  EXPECT_EQ(l.message, (Rect{48, 32, 172, 16}));
  EXPECT_EQ(l.action, (Rect{228, 18, 120, 28}));
  EXPECT_FALSE(l.footer || l.progress || l.show_less);

  auto rich = record("t");
  rich.icon = ni::icon::Hidden{};
  rich.footer = ni::NotificationFooter{"text", "Open", std::nullopt};
  rich.timeout = ni::Duration{10, 0};
  l = popup_layout(rich, false);
  EXPECT_FALSE(l.show_icon);
  EXPECT_EQ(l.height, 92);
  EXPECT_EQ(l.title.x, 12);
  EXPECT_EQ(l.title.width, 208);
  EXPECT_EQ(l.footer, (Rect{288, 68, 60, 20}));
  EXPECT_EQ(l.progress, (Rect{12, 87, 336, 3}));

  l = popup_layout(rich, true);
  EXPECT_FALSE(l.show_icon);
  EXPECT_EQ(l.height, 380);
  EXPECT_EQ(l.action, (Rect{16, 308, 328, 36}));
  EXPECT_EQ(l.show_less, (Rect{264, 14, 80, 24}));
  EXPECT_FALSE(l.footer || l.progress);

  rich.timeout = ni::Duration{0, 0};  // zero is no time-out
  EXPECT_FALSE(popup_layout(rich, false).progress);
}

// A collapsed popup grows by its message's lines beyond the first, its footer and progress bar along.
TEST(PopupModelTest, CollapsedLayoutGrowsWithTheMessage) {
  auto footed = record("t");
  footed.footer = ni::NotificationFooter{"text", "Open", std::nullopt};
  footed.timeout = ni::Duration{10, 0};
  struct Case {
    std::int32_t measured, message, plain, with_footer;
  };
  for (const auto& c : {Case{0, 16, 64, 92}, Case{16, 16, 64, 92}, Case{46, 46, 94, 122}, Case{5000, 176, 224, 252}}) {
    SCOPED_TRACE(c.measured);
    const auto plain = popup_layout(record("t"), false, c.measured);
    EXPECT_EQ(plain.message, (Rect{48, 32, 172, c.message}));
    EXPECT_EQ(plain.height, c.plain);
    const auto l = popup_layout(footed, false, c.measured);
    EXPECT_EQ(l.height, c.with_footer);
    EXPECT_EQ(l.footer, (Rect{288, c.with_footer - 24, 60, 20}));
    EXPECT_EQ(l.progress, (Rect{12, c.with_footer - 5, 336, 3}));
    EXPECT_EQ(l.action, (Rect{228, 18, 120, 28}));
  }
  EXPECT_EQ(popup_layout(footed, true, 100).height, 380);  // the expanded form keeps its size
}

TEST(PopupModelTest, StatusAndDetailTexts) {
  struct Case {
    std::int64_t ahead;
    const char* status;
    const char* details;
  };
  for (auto c : {Case{90, "Starting in 2 minutes", "Begins in 1:30"}, Case{30, "Starting in 1 minute", "Begins in 0:30"},
                 Case{1, "Starting in 1 minute", "Begins in 0:01"}, Case{7505, "Starting in 126 minutes", "Begins in 125:05"},
                 Case{0, "Started", "Started"}, Case{-50, "Started", "Started"}}) {
    auto n = record("Standup");
    n.start_time = kNow + c.ahead;
    EXPECT_EQ(popup_status_text(n, std::nullopt, kNow), c.status) << c.ahead;
    EXPECT_EQ(details_text(n, kNow), c.details) << c.ahead;
  }

  auto stop = record("Listening", "msg");
  stop.action_variant = ni::NotificationActionVariant::Destructive;
  stop.action_label = "Stop";
  stop.timeout = ni::Duration{30, 0};
  EXPECT_EQ(popup_status_text(stop, 30s, kNow), "Brevanto will stop listening in 30 seconds.");
  EXPECT_EQ(popup_status_text(stop, 29200ms, kNow), "Brevanto will stop listening in 30 seconds.");
  auto lower = stop;
  lower.action_label = "stop";
  EXPECT_EQ(popup_status_text(lower, 30s, kNow), "msg");
  auto plain_variant = stop;
  plain_variant.action_variant = ni::NotificationActionVariant::Default;
  EXPECT_EQ(popup_status_text(plain_variant, 30s, kNow), "msg");
  stop.start_time = kNow + 90;  // the start countdown wins
  EXPECT_EQ(popup_status_text(stop, 30s, kNow), "Starting in 2 minutes");

  auto invite = record("Invite", "msg");
  invite.event_details = ni::EventDetails{"", "Europe/Oslo", "Room 4"};
  invite.participants = {{ni::Participant{"Ada", "ada@example.org", ni::ParticipantStatus::Accepted},
                          ni::Participant{"", "bo@example.org", ni::ParticipantStatus::Maybe},
                          ni::Participant{std::nullopt, "cy@example.org", ni::ParticipantStatus::Declined}}};
  EXPECT_EQ(details_text(invite, kNow),
            "What: \nInvitee Time Zone: Europe/Oslo\nWhere: Room 4\nAda (ada@example.org)\nbo@example.org\ncy@example.org");
  EXPECT_EQ(popup_title_text(invite), "Invite");
  invite.event_details->what = "Design review";
  EXPECT_EQ(popup_title_text(invite), "Design review");
  EXPECT_EQ(details_text(record("x", "only the message"), kNow), "only the message");
}

TEST(PopupModelTest, ActionButtonFacesAndHitTests) {
  auto plain = record("t");
  auto face = popup_action_button(plain, false);
  EXPECT_EQ(face.label, "Open Brevanto");
  EXPECT_FALSE(face.offers_options || face.destructive);

  auto choices = record("t");
  choices.options = {{"A", "B", "C"}};
  choices.action_variant = ni::NotificationActionVariant::Destructive;
  face = popup_action_button(choices, false);
  EXPECT_EQ(face.label, "Options");
  EXPECT_FALSE(face.destructive);
  face = popup_action_button(choices, true);
  EXPECT_EQ(face.label, "Accept");
  EXPECT_TRUE(face.destructive);

  const auto collapsed = popup_layout(choices, false);
  EXPECT_EQ(popup_hit_test(collapsed, choices, 6, 6), PopupHit::close);
  EXPECT_EQ(popup_hit_test(collapsed, choices, 28, 28), PopupHit::body);  // right and bottom edges outside
  EXPECT_EQ(popup_hit_test(collapsed, choices, 230, 20), PopupHit::options);
  EXPECT_EQ(popup_hit_test(collapsed, plain, 230, 20), PopupHit::action);
  const auto expanded = popup_layout(choices, true);
  EXPECT_EQ(popup_hit_test(expanded, choices, 20, 310), PopupHit::action);
  EXPECT_EQ(popup_hit_test(expanded, choices, 270, 20), PopupHit::show_less);
  auto footed = record("t");
  footed.footer = ni::NotificationFooter{"f", "Go", std::nullopt};
  EXPECT_EQ(popup_hit_test(popup_layout(footed, false), footed, 300, 70), PopupHit::footer);
}

TEST(PopupModelTest, CountdownPausesAndNeverGoesBelowZero) {
  const Instant t0{};
  PopupTimeout t(10s, t0);
  EXPECT_EQ(t.remaining(t0 + 4s), 6s);
  t.pause(t0 + 4s);
  EXPECT_EQ(t.remaining(t0 + 24s), 6s);
  EXPECT_DOUBLE_EQ(t.fraction(t0 + 24s), 0.6);
  t.resume(t0 + 24s);
  EXPECT_FALSE(t.expired(t0 + 29s));
  EXPECT_TRUE(t.expired(t0 + 30s));
  EXPECT_EQ(t.remaining(t0 + 1h), 0s);
  EXPECT_EQ(t.remaining(t0 - 1s), 6s);  // an instant before the start counts as none elapsed
  t.pause(t0 + 40s);
  t.resume(t0 + 41s);  // nothing left: stays paused
  EXPECT_FALSE(t.running());
}

// A window system that records windows, frames and menus.
struct FakeSurfaces : PopupSurfaces {
  std::optional<Rect> area = Rect{0, 40, 2560, 1360};
  std::map<PopupWindowId, Rect> frames;
  PopupWindowId next = 1;
  bool refuse = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> menus;
  std::optional<Rect> work_area() override { return area; }
  PopupWindowId create(const Notification&, Rect frame) override {
    if (refuse) return 0;
    frames[next] = frame;
    return next++;
  }
  void move(PopupWindowId w, Rect frame) override { frames.at(w) = frame; }
  void redraw(PopupWindowId) override {}
  void destroy(PopupWindowId w) override { frames.erase(w); }
  void show_options(PopupWindowId, const std::string& key, const std::vector<std::string>& entries) override {
    menus.emplace_back(key, entries);
  }
  // A line of 16 pixels for every 30 characters begun (the texts' measures, and at what width).
  std::vector<std::pair<std::string, std::int32_t>> measured;
  std::int32_t text_height(const std::string& text, std::int32_t width) override {
    measured.emplace_back(text, width);
    return std::int32_t((text.size() + 29) / 30) * 16;
  }
};

struct StackTest : ::testing::Test {
  FakeSurfaces surfaces;
  std::shared_ptr<PopupHandlers> handlers = std::make_shared<PopupHandlers>();
  std::vector<std::string> fired;
  Instant now{};
  std::int64_t unix_now = kNow;
  PopupStack stack{surfaces, handlers, PopupClocks{[this] { return now; }, [this] { return unix_now; }}};

  void SetUp() override {
    const char* names[] = {"confirm", "accept", "dismiss", "timeout", "footer"};
    for (int i = 0; i < 5; ++i)
      handlers->on(static_cast<PopupAction>(i),
                   [this, name = std::string(names[i])](const std::string& key) { fired.push_back(name + ":" + key); });
    handlers->on_option_selected(
        [this](const std::string& key, std::int32_t i) { fired.push_back("option:" + key + ":" + std::to_string(i)); });
  }
  PopupWindowId window_of(const std::string& key) {
    for (const auto& e : stack.entries())
      if (e.key == key) return e.window;
    return 0;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& e : stack.entries()) out.push_back(e.key);
    return out;
  }
};

TEST_F(StackTest, StacksReplacesAndEvictsWithoutHandlers) {
  stack.show(record("one"));
  stack.show(record("two"));
  EXPECT_EQ(surfaces.frames.at(window_of("one")), (Rect{2176, 55, 360, 64}));
  EXPECT_EQ(surfaces.frames.at(window_of("two")), (Rect{2176, 129, 360, 64}));
  stack.click(window_of("one"), 10, 10);  // dismiss: the second moves up
  EXPECT_EQ(surfaces.frames.at(window_of("two")), (Rect{2176, 55, 360, 64}));

  auto footed = record("three");
  footed.footer = ni::NotificationFooter{"f", "Go", std::nullopt};
  stack.show(footed);
  stack.show(record("four"));
  EXPECT_EQ(surfaces.frames.at(window_of("four")).y - surfaces.frames.at(window_of("three")).y, 102);
  for (auto name : {"five", "six", "seven"}) stack.show(record(name));
  EXPECT_EQ(keys(), (std::vector<std::string>{"three", "four", "five", "six", "seven"}));

  auto keyed = record("other title");
  keyed.key = "five";  // a title and a key alike name a popup
  stack.show(keyed);
  EXPECT_EQ(keys(), (std::vector<std::string>{"three", "four", "six", "seven", "five"}));
  EXPECT_EQ(surfaces.frames.size(), 5u);
  stack.close_all();
  EXPECT_TRUE(surfaces.frames.empty());
  EXPECT_EQ(fired, (std::vector<std::string>{"dismiss:one"}));

  surfaces.area.reset();
  stack.show(record("fallback"));
  EXPECT_EQ(surfaces.frames.at(window_of("fallback")), (Rect{1536, 15, 360, 64}));
  surfaces.refuse = true;  // a window that cannot be made still replaces its key
  stack.show(record("fallback"));
  EXPECT_TRUE(stack.entries().empty());
}

TEST_F(StackTest, ClicksFireOneHandlerEach) {
  auto footed = record("footed");
  footed.footer = ni::NotificationFooter{"f", "Go", std::nullopt};
  stack.show(footed);
  stack.show(record("body"));
  stack.show(record("button"));
  auto calendar = record("calendar");
  calendar.source = ni::source::CalendarEvent{"e1"};
  calendar.participants = {{ni::Participant{"Ada", "ada@example.org", ni::ParticipantStatus::Accepted}}};
  stack.show(calendar);
  stack.click(window_of("footed"), 300, 70);
  stack.click(window_of("body"), 100, 40);
  stack.click(window_of("button"), 230, 20);
  stack.click(window_of("calendar"), 100, 40);  // calendar popups never expand
  EXPECT_EQ(fired, (std::vector<std::string>{"footer:footed", "confirm:body", "accept:button", "confirm:calendar"}));
  EXPECT_TRUE(stack.entries().empty());
}

TEST_F(StackTest, OptionsMenuReportsTheChosenIndex) {
  auto choices = record("pick");
  choices.options = {{"A", "B", "C"}};
  stack.show(choices);
  stack.click(window_of("pick"), 230, 20);
  stack.click(window_of("pick"), 100, 40);
  ASSERT_EQ(surfaces.menus.size(), 2u);
  EXPECT_EQ(surfaces.menus[0].second, (std::vector<std::string>{"A", "B", "C", "Create New Note..."}));
  stack.option_chosen("pick", 4);  // past the last entry: ignored
  stack.option_chosen("other", 1);
  EXPECT_TRUE(fired.empty());
  stack.option_chosen("pick", 3);
  EXPECT_EQ(fired, (std::vector<std::string>{"option:pick:3"}));
  EXPECT_TRUE(stack.entries().empty());
  stack.option_chosen("pick", 1);  // the popup has gone meanwhile
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(StackTest, DetailsExpandAndPushTheOthersDown) {
  auto mic = record("mic");
  mic.source = ni::source::MicDetected{{"Zoom"}, {}, {}};
  mic.event_details = ni::EventDetails{"Standup", std::nullopt, std::nullopt};
  mic.timeout = ni::Duration{10, 0};
  stack.show(mic);
  stack.show(record("below"));
  stack.click(window_of("mic"), 100, 40);
  EXPECT_EQ(surfaces.frames.at(window_of("mic")).height, 380);
  EXPECT_EQ(surfaces.frames.at(window_of("below")).y, 55 + 380 + 10);
  now += 1h;  // expanded: the countdown stands still
  stack.tick(window_of("mic"));
  ASSERT_NE(window_of("mic"), 0u);
  stack.click(window_of("mic"), 270, 20);  // "Show less"
  EXPECT_EQ(surfaces.frames.at(window_of("below")).y, 129);
  now += 10s;
  stack.tick(window_of("mic"));
  EXPECT_EQ(fired, (std::vector<std::string>{"timeout:mic"}));
}

TEST_F(StackTest, LongMessagesGrowTheirPopupsAndTheStack) {
  const std::string long_text(100, 'x');  // four lines
  stack.show(record("long", long_text));
  stack.show(record("below"));
  EXPECT_EQ(surfaces.frames.at(window_of("long")), (Rect{2176, 55, 360, 64 + 3 * 16}));
  EXPECT_EQ(surfaces.frames.at(window_of("below")).y, 55 + 112 + 10);
  EXPECT_EQ(surfaces.measured.front(), (std::pair<std::string, std::int32_t>{long_text, 172}));

  // Details shown and hidden again: the popup is as tall as its message once more.
  auto mic = record("mic", long_text);
  mic.source = ni::source::MicDetected{{"Zoom"}, {}, {}};
  mic.event_details = ni::EventDetails{"Standup", std::nullopt, std::nullopt};
  mic.icon = ni::icon::Hidden{};
  stack.show(mic);
  EXPECT_EQ(surfaces.measured.back().second, 208);  // no icon: a wider message
  stack.click(window_of("mic"), 100, 40);
  EXPECT_EQ(surfaces.frames.at(window_of("mic")).height, 380);
  stack.click(window_of("mic"), 270, 20);  // "Show less"
  EXPECT_EQ(surfaces.frames.at(window_of("mic")).height, 112);

  // A countdown's status line is measured as first shown, not the record's message.
  auto stop = record("stop", "msg");
  stop.action_variant = ni::NotificationActionVariant::Destructive;
  stop.action_label = "Stop";
  stop.timeout = ni::Duration{30, 0};
  stack.show(stop);
  EXPECT_EQ(surfaces.measured.back().first, "Brevanto will stop listening in 30 seconds.");
  EXPECT_EQ(surfaces.frames.at(window_of("stop")).height, 80);
}

TEST_F(StackTest, HoverPausesAndTicksTimeOut) {
  auto timed = record("timed");
  timed.timeout = ni::Duration{10, 0};
  stack.show(timed);
  now += 4s;
  stack.pointer_entered(window_of("timed"));
  now += 20s;
  stack.tick(window_of("timed"));
  stack.pointer_left(window_of("timed"));
  now += 5900ms;
  stack.tick(window_of("timed"));
  EXPECT_TRUE(fired.empty());
  now += 100ms;
  stack.tick(window_of("timed"));
  EXPECT_EQ(fired, (std::vector<std::string>{"timeout:timed"}));

  auto past = record("past");
  past.start_time = kNow - 299;
  stack.show(past);
  stack.tick(window_of("past"));
  EXPECT_EQ(fired.size(), 1u);
  unix_now += 1;
  stack.tick(window_of("past"));
  EXPECT_EQ(fired.back(), "timeout:past");

  auto lasting = record("lasting");  // no time-out, no start time: stays
  stack.show(lasting);
  now += 24h;
  stack.tick(window_of("lasting"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"lasting"}));
}

}  // namespace
}  // namespace notification_popup
