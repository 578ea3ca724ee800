// The 24 commands through the real headless bridge, the windows they leave in the backend, and the
// events the pages receive.
#include "fixture.hpp"
#include "../src/overlays.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>

#include <stop_token>

namespace windows_plugin {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::rejected;
using testing::resolved;
using testing::WindowsApp;

const json kMain = {{"type", "main"}};
const json kComposer = {{"type", "composer"}};
json note(const std::string& id) { return {{"type", "note"}, {"value", id}}; }

// A page of its own for the test ("tester"), so that showing "main" builds it.
struct Fixture {
  WindowsApp t;
  testing::PageClient client;
  explicit Fixture(std::vector<host::Monitor> monitors = testing::two_monitors())
      : t(std::move(monitors)), client((create(t), t.connect("tester"))) {}
  static void create(WindowsApp& app) { (void)app.handle().create_window({.label = "tester", .url = "/app/tester"}); }

  json call(const std::string& command, json args = json::object()) {
    return client.call("plugin:windows|" + command, std::move(args));
  }
};

// Moves the paused clock on until stopped, so that a command waiting on it can finish.
struct Ticker {
  std::jthread thread{[](std::stop_token stop) {
    while (!stop.stop_requested()) {
      async::Clock::global().advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
  }};
};

TEST(BridgeTest, ArgumentErrorsUnknownCommandsAndErrorTexts) {
  Fixture f;
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"window_show", json::object(),
       "invalid args `window` for command `window_show`: command window_show missing required key window"},
      {"window_show", {{"window", nullptr}}, "invalid args `window` for command `window_show`: "},
      {"window_set_frame_animated", {{"window", kMain}, {"anchor", "topRight"}, {"width", 1}, {"height", 1}},
       "invalid args `anchor` for command `window_set_frame_animated`: unknown variant `topRight`, expected one of "
       "`TopRight`, `TopLeft`, `BottomRight`, `BottomLeft`, `Center`"},
      {"window_expand_width", {{"expansionPx", -1}, {"checkMonitorSpace", true}},
       "invalid args `expansionPx` for command `window_expand_width`: "},
      {"window_expand_width", {{"expansionPx", 4}, {"maxCurrentWidth", 1.5}, {"checkMonitorSpace", true}},
       "invalid args `maxCurrentWidth` for command `window_expand_width`: "},
      {"set_show_app_in_dock", {{"show", nullptr}}, "invalid args `show` for command `set_show_app_in_dock`: "},
      {"live_caption_update", {{"state", json::object()}},
       "invalid args `state` for command `live_caption_update`: missing field `text`"},
      {"window_show", {{"window", kComposer}}, "window not found: composer"},
      {"nope", json::object(), "command plugin:windows|nope not found"},
  };
  for (const auto& c : cases) {
    const auto error = rejected(f.call(c.command, c.args));
    EXPECT_TRUE(error.starts_with(c.error)) << c.command << ": " << error;
  }
  EXPECT_TRUE(f.client.events("plugin:windows:visibility-event").empty());
}

TEST(BridgeTest, SimpleCommandsAnswerWithTheirResults) {
  Fixture f;
  EXPECT_EQ(resolved(f.call("window_is_exists", {{"window", note("n")}})), false);
  EXPECT_EQ(resolved(f.call("window_is_occluded", {{"window", note("gone")}})), false);
  EXPECT_EQ(resolved(f.call("webview_health_ack", {{"requestId", "r"}})), nullptr);
  EXPECT_EQ(resolved(f.call("webview_health_ready")), nullptr);
  EXPECT_EQ(resolved(f.call("webview_health_ready")), nullptr);
  EXPECT_EQ(resolved(f.call("set_show_app_in_dock", {{"show", false}, {"app", 1}})), nullptr);
  EXPECT_FALSE(f.t.handle().state<ShowAppInDock>().value.load());
  for (const char* command : {"live_caption_show", "live_caption_hide", "live_caption_current_state"})
    EXPECT_EQ(resolved(f.call(command)), nullptr) << command;
  const json caption{{"text", "hi"}, {"opacity", 1}, {"width", 440}, {"lineCount", 2}, {"position", "topLeft"},
                     {"minimized", false}};
  EXPECT_EQ(resolved(f.call("live_caption_update", {{"state", caption}})), nullptr);
  EXPECT_EQ(resolved(f.call("live_caption_current_state")), nullptr);
  // Hide of a missing note: nothing; of a missing composer: the event all the same.
  EXPECT_EQ(resolved(f.call("window_hide", {{"window", note("n")}})), nullptr);
  EXPECT_EQ(resolved(f.call("window_hide", {{"window", kComposer}})), nullptr);
  EXPECT_EQ(f.client.events("plugin:windows:visibility-event"),
            (std::vector<json>{{{"window", kComposer}, {"visible", false}}}));
  EXPECT_EQ(resolved(f.call("window_navigate", {{"window", note("n")}, {"path", "/x"}})), nullptr);
  EXPECT_EQ(resolved(f.call("window_emit_navigate", {{"window", note("n")}, {"event", {{"path", "/x"}}}})), nullptr);
}

TEST(BridgeTest, ShowingMainBuildsItWaitsAtMostTwoSecondsAndAnnouncesIt) {
  async::testing::PausedClock paused;
  Fixture f;
  const auto start = async::Clock::global().now();
  std::optional<json> answer;
  {
    Ticker ticker;
    answer = f.call("window_show", {{"window", kMain}});
  }
  EXPECT_EQ(resolved(*answer), nullptr);
  EXPECT_GE(async::Clock::global().now() - start, async::Duration(2s));
  const auto main = f.t.info("main");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(main.url, "/app");
  EXPECT_EQ(main.size, (host::Size{910, 600}));
  EXPECT_EQ(main.attributes.min_size, (host::Size{500, 500}));
  EXPECT_TRUE(main.attributes.decorations);
  EXPECT_FALSE(main.attributes.drag_drop);
  EXPECT_EQ(f.client.events("plugin:windows:visibility-event"),
            (std::vector<json>{{{"window", kMain}, {"visible", true}}}));
  // A second show builds nothing and announces again.
  EXPECT_EQ(resolved(f.call("window_show", {{"window", kMain}})), nullptr);
  EXPECT_EQ(f.client.events("plugin:windows:visibility-event").size(), 2u);
  EXPECT_EQ(resolved(f.call("window_is_exists", {{"window", kMain}})), true);
}

TEST(BridgeTest, ANewNoteWakesWhenItsPageLoadsAndTakesTheNextCascadeSlot) {
  Fixture f;
  (void)f.t.handle().create_window({.label = "main"});
  const auto pending = f.client.send("plugin:windows|window_show", {{"window", note("a b")}});
  while (!f.t.handle().window("note-a b")) std::this_thread::sleep_for(1ms);
  auto page = f.t.connect("note-a%20b", "note-a b");  // its page loads: the show goes on at once
  EXPECT_EQ(resolved(f.client.answer(pending)), nullptr);
  const auto info = f.t.info("note-a b");
  EXPECT_EQ(info.url, "/app/note/a+b");
  EXPECT_EQ(info.size, (host::Size{720, 820}));
  EXPECT_EQ(info.attributes.min_size, (host::Size{420, 500}));
  // Labels main, note-a b, tester: slot 1 is (600 + 144, 130 + 72) on the left monitor; main (at
  // the origin) and tester do not collide with it.
  EXPECT_EQ(info.position, (host::Position{744, 202}));
  // An existing note is shown where it is.
  (void)f.t.handle().window("note-a b")->set_position({10, 10});
  EXPECT_EQ(resolved(f.call("window_show", {{"window", note("a b")}})), nullptr);
  EXPECT_EQ(f.t.info("note-a b").position, (host::Position{10, 10}));
}

TEST(BridgeTest, TheComposerGoesToTheBottomCentreOfTheMonitorUnderThePointer) {
  Fixture f;
  (void)f.t.handle().create_window({.label = "composer", .url = "/app/composer"});
  EXPECT_EQ(resolved(f.call("window_show", {{"window", kComposer}})), nullptr);
  // The pointer is on the right monitor (scale 2: work area 1280 x 720 logical at x 960, margin 43.2).
  const auto info = f.t.info("composer");
  // A logical position is converted with the window's own scale factor (1 on the left monitor).
  EXPECT_EQ(info.position, (host::Position{960 + 280, 473}));
  EXPECT_TRUE(info.visible);
}

TEST(BridgeTest, FramesArePinnedToAnAnchorAndRestored) {
  Fixture f;
  (void)f.t.handle().create_window({.label = "main", .size = {910, 600}, .position = host::Position{100, 50}});
  auto main = *f.t.handle().window("main");
  (void)main.set_maximized(true);
  EXPECT_EQ(resolved(f.call("window_save_frame", {{"window", kMain}})), nullptr);
  EXPECT_FALSE(f.t.info("main").maximized);
  EXPECT_EQ(resolved(f.call("window_set_frame_animated",
                            {{"window", kMain}, {"anchor", "TopRight"}, {"width", 360}, {"height", 240.0}})),
            nullptr);
  f.t.settle();
  auto pinned = f.t.info("main");
  EXPECT_EQ(pinned.position, (host::Position{1920 - 360 - 8, 8}));
  EXPECT_EQ(pinned.size, (host::Size{360, 240}));
  EXPECT_EQ(pinned.attributes.min_size, (host::Size{360, 240}));
  EXPECT_TRUE(pinned.attributes.always_on_top);
  EXPECT_FALSE(f.t.handle().state<PendingFrames>().contains("main"));  // its resize took it

  EXPECT_EQ(resolved(f.call("window_restore_frame_animated", {{"window", kMain}})), nullptr);
  f.t.settle();
  auto restored = f.t.info("main");
  EXPECT_EQ(restored.position, (host::Position{100, 50}));
  EXPECT_EQ(restored.size, (host::Size{910, 600}));
  EXPECT_EQ(restored.attributes.min_size, (host::Size{500, 500}));
  EXPECT_TRUE(restored.maximized);
  EXPECT_FALSE(restored.attributes.always_on_top);
  // Nothing saved any more: a second restore only clears always-on-top.
  EXPECT_EQ(resolved(f.call("window_restore_frame_animated", {{"window", kMain}})), nullptr);
}

TEST(BridgeTest, TheCallingWindowWidensIntoFreeSpaceAndUndoesItInOrder) {
  Fixture f;
  auto tester = *f.t.handle().window("tester");
  (void)tester.set_position({1920 - 800 - 300, 0});
  (void)tester.set_size({800, 600});
  auto expand = [&](std::uint32_t px, json max = nullptr, bool restore = true) {
    return f.call("window_expand_width", {{"expansionPx", px}, {"maxCurrentWidth", max}, {"checkMonitorSpace", true},
                                          {"expandLeft", false}, {"restoreOnClose", restore}});
  };
  EXPECT_EQ(resolved(expand(301)), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 800u);
  EXPECT_EQ(resolved(expand(100, 800)), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 800u);
  EXPECT_EQ(resolved(expand(200, 801)), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 1000u);
  EXPECT_EQ(resolved(expand(100)), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 1100u);
  EXPECT_EQ(resolved(f.call("window_restore_width")), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 1000u);
  EXPECT_EQ(resolved(f.call("window_restore_width")), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 800u);
  EXPECT_EQ(resolved(f.call("window_restore_width")), nullptr);
  EXPECT_EQ(f.t.info("tester").size.width, 800u);
  // A sum beyond 32 bits widens nothing and records nothing.
  (void)tester.set_size({4294967295u, 600});
  EXPECT_EQ(f.call("window_expand_width", {{"expansionPx", 1}, {"checkMonitorSpace", false}, {"expandLeft", false},
                                           {"restoreOnClose", true}})["type"],
            "resolve");
  EXPECT_FALSE(f.t.handle().state<WindowExpansions>().contains("tester"));
}

TEST(BridgeTest, NavigationMovesThePageAndEmitsToOneWindow) {
  Fixture f;
  (void)f.t.handle().create_window({.label = "main", .url = "/app/main#top"});
  auto main_page = f.t.connect("main");
  EXPECT_EQ(resolved(f.call("window_navigate", {{"window", kMain}, {"path", "/app/settings?tab=intelligence"}})),
            nullptr);
  EXPECT_EQ(f.t.info("main").url, "/app/settings?tab=intelligence#top");
  EXPECT_EQ(main_page.wait_events("host://navigate", 1)[0], (json{{"url", "/app/settings?tab=intelligence#top"}}));
  // A path naming another host is refused and leaves the window where it was, able to move on.
  for (const char* path : {"//evil.example/x", "/\\evil.example"}) {
    EXPECT_EQ(rejected(f.call("window_navigate", {{"window", kMain}, {"path", path}})),
              std::string("not a path of the app: ") + path);
    EXPECT_EQ(f.t.info("main").url, "/app/settings?tab=intelligence#top");
  }
  EXPECT_EQ(resolved(f.call("window_navigate", {{"window", kMain}, {"path", "/app"}})), nullptr);
  EXPECT_EQ(main_page.wait_events("host://navigate", 2)[1], (json{{"url", "/app#top"}}));

  const json event{{"path", "/app/new"}, {"search", {{"record", "true"}, {"calendarEventId", "e1"}}}};
  EXPECT_EQ(resolved(f.call("window_emit_navigate", {{"window", kMain}, {"event", event}})), nullptr);
  EXPECT_EQ(main_page.wait_events("plugin:windows:navigate", 1)[0], event);
  EXPECT_TRUE(f.client.events("plugin:windows:navigate").empty());
}

json bar_state(bool toggle_visible, bool minimized) {
  return {{"amplitude", 0.2},
          {"title", "Standup"},
          {"status", "recording"},
          {"colorScheme", "dark"},
          {"opacity", 0.78},
          {"liveCaptionOpacity", 0.3},
          {"liveCaptionWidth", 440},
          {"liveCaptionLineCount", 1},
          {"liveCaptionPosition", "topCenter"},
          {"liveCaptionMinimized", minimized},
          {"liveCaptionToggleVisible", toggle_visible},
          {"layout", {{"controlsCenterX", 1}, {"expandsUpward", false}}}};
}

TEST(BridgeTest, TheFloatingBarIsBuiltPlacedFittedAndRelaysItsState) {
  Fixture f;
  EXPECT_EQ(resolved(f.call("floating_bar_current_state")), nullptr);
  // Without a window the state is kept with the front end's layout.
  EXPECT_EQ(resolved(f.call("floating_bar_update", {{"state", bar_state(false, true)}})), nullptr);
  EXPECT_EQ(resolved(f.call("floating_bar_current_state"))["layout"], (json{{"controlsCenterX", 1.0}, {"expandsUpward", false}}));

  EXPECT_EQ(resolved(f.call("floating_bar_show")), nullptr);
  auto bar = f.t.info("floating-bar");
  EXPECT_EQ(bar.url, "/app/floating-bar");
  // Before its page has measured anything: the pill's height, 8 px above the work area's bottom.
  EXPECT_EQ(bar.size, (host::Size{84, 38}));
  EXPECT_EQ(bar.position, (host::Position{(1920 - 84) / 2, 1040 - 38 - 8}));
  EXPECT_TRUE(bar.visible);
  EXPECT_FALSE(bar.focused);
  EXPECT_TRUE(bar.attributes.always_on_top && bar.attributes.skip_taskbar && bar.attributes.transparent);
  EXPECT_FALSE(bar.attributes.decorations || bar.attributes.resizable || bar.attributes.closable);
  EXPECT_EQ(resolved(f.call("floating_bar_current_state"))["layout"], (json{{"controlsCenterX", 42.0}, {"expandsUpward", true}}));

  // Expanded near the bottom: grows upward, the controls' pill stays at the window's bottom.
  auto expanded = bar_state(true, false);
  expanded["transcriptBubbles"] = json::array({{{"id", "b1"}, {"speakerLabel", "A"}, {"text", "hi"}, {"isSelf", false},
                                                {"isFinal", true}, {"startMs", 0}, {"endMs", 1}, {"overlapsPrevious", false},
                                                {"overlapsNext", false}}});
  EXPECT_EQ(resolved(f.call("floating_bar_update", {{"state", expanded}})), nullptr);
  bar = f.t.info("floating-bar");
  EXPECT_EQ(bar.size, (host::Size{368, 120}));
  EXPECT_EQ(bar.position, (host::Position{918 + 42 - 184, 994 + 38 - 120}));
  auto published = f.client.events("plugin:windows:floating-bar-overlay-state").back()["state"];
  EXPECT_EQ(published["layout"], (json{{"controlsCenterX", 184.0}, {"expandsUpward", true}}));

  // The page's measure of what it shows sizes the window, its bottom kept; the layout is sent again
  // only when the controls' place in the window changed.
  const auto states_sent = [&] { return f.client.events("plugin:windows:floating-bar-overlay-state").size(); };
  const auto before = states_sent();
  EXPECT_EQ(resolved(f.call("floating_bar_fit_content", {{"width", 368}, {"height", 143.4}})), nullptr);
  bar = f.t.info("floating-bar");
  EXPECT_EQ(bar.size, (host::Size{368, 144}));
  EXPECT_EQ(bar.position, (host::Position{776, 1032 - 144}));
  EXPECT_EQ(states_sent(), before);
  EXPECT_EQ(resolved(f.call("floating_bar_fit_content", {{"width", 120}, {"height", 38}})), nullptr);
  bar = f.t.info("floating-bar");
  EXPECT_EQ(bar.size, (host::Size{120, 38}));
  EXPECT_EQ(bar.position, (host::Position{960 - 60, 1032 - 38}));
  f.client.wait_events("plugin:windows:floating-bar-overlay-state", before + 1);
  published = f.client.events("plugin:windows:floating-bar-overlay-state").back()["state"];
  EXPECT_EQ(published["layout"], (json{{"controlsCenterX", 60.0}, {"expandsUpward", true}}));
  EXPECT_EQ(published["title"], "Standup");
  // A page's numbers beyond the bar's bounds are kept within them.
  EXPECT_EQ(resolved(f.call("floating_bar_fit_content", {{"width", 1e9}, {"height", -5}})), nullptr);
  EXPECT_EQ(f.t.info("floating-bar").size, (host::Size{368, 24}));
  // An update without bubbles keeps the shown ones; an empty list clears them.
  auto unchanged = bar_state(true, false);
  EXPECT_EQ(resolved(f.call("floating_bar_update", {{"state", unchanged}})), nullptr);
  EXPECT_EQ(resolved(f.call("floating_bar_current_state"))["transcriptBubbles"].size(), 1u);
  unchanged["transcriptBubbles"] = json::array();
  EXPECT_EQ(resolved(f.call("floating_bar_update", {{"state", unchanged}})), nullptr);
  EXPECT_EQ(resolved(f.call("floating_bar_current_state"))["transcriptBubbles"], json::array());

  // Amplitude: clamped, patched into the state, one event each.
  EXPECT_EQ(resolved(f.call("floating_bar_update_amplitude", {{"amplitude", 3}})), nullptr);
  EXPECT_EQ(resolved(f.call("floating_bar_update_amplitude", {{"amplitude", -0.5}})), nullptr);
  EXPECT_EQ(f.client.events("plugin:windows:floating-bar-overlay-amplitude"),
            (std::vector<json>{{{"amplitude", 1.0}}, {{"amplitude", 0.0}}}));
  EXPECT_EQ(resolved(f.call("floating_bar_current_state"))["amplitude"], 0.0);

  EXPECT_EQ(resolved(f.call("floating_bar_hide")), nullptr);
  EXPECT_FALSE(f.t.info("floating-bar").visible);
  EXPECT_EQ(resolved(f.call("floating_bar_current_state")), nullptr);
}

TEST(BridgeTest, AWindowNotGrantedACommandIsRefused) {
  host::Context context;
  context.permissions.declared["windows"] = {"allow-window-show", "deny-window-show"};
  context.permissions.granted["main"] = {"windows:allow-window-show"};
  WindowsApp t(testing::two_monitors(), context);
  (void)t.handle().create_window({.label = "tester"});
  auto client = t.connect("tester");
  EXPECT_EQ(rejected(client.call("plugin:windows|window_show", {{"window", kMain}})),
            "Command plugin:windows|window_show not allowed by ACL");
  EXPECT_FALSE(t.handle().window("main"));
}

TEST(BridgeTest, OnlyTheFloatingBarMayAskToBeDraggedAndItMovesOnlyItself) {
  host::Context context;
  add_windows_permissions(context.permissions);
  WindowsApp t(testing::two_monitors(), context);
  (void)t.handle().create_window({.label = "floating-bar", .url = "/app/floating-bar"});
  (void)t.handle().create_window({.label = "main"});
  auto bar = t.connect("floating-bar");
  // Headless: there is no pointer to follow, and nothing moves.
  EXPECT_EQ(resolved(bar.call("plugin:windows|window_begin_move_drag")), nullptr);
  // It may also tell its window the size of what it shows.
  EXPECT_EQ(resolved(bar.call("plugin:windows|floating_bar_fit_content", {{"width", 100}, {"height", 38}})), nullptr);
  auto main = t.connect("main");
  EXPECT_EQ(rejected(main.call("plugin:windows|window_begin_move_drag")),
            "Command plugin:windows|window_begin_move_drag not allowed by ACL");
}

// With the plugin's tables required, a note or composer window acts on itself only; the main window
// on any window.
TEST(BridgeTest, WindowCommandsActOnlyOnTheWindowsTheCallersGrantsName) {
  host::Context context;
  context.permissions.grants_required = true;
  add_windows_permissions(context.permissions);
  WindowsApp t(testing::two_monitors(), context);
  for (const char* label : {"main", "note-a", "note-b", "composer"})
    ASSERT_TRUE(t.handle().create_window({.label = label, .visible = true}));
  auto note_page = t.connect("note-a");
  auto composer_page = t.connect("composer");
  auto main_page = t.connect("main");
  const auto refusal = [](const char* command) { return std::string("Command plugin:windows|") + command + " not allowed by ACL"; };

  EXPECT_EQ(rejected(note_page.call("plugin:windows|window_hide", {{"window", kMain}})), refusal("window_hide"));
  EXPECT_EQ(rejected(note_page.call("plugin:windows|window_destroy", {{"window", note("b")}})), refusal("window_destroy"));
  EXPECT_EQ(rejected(composer_page.call("plugin:windows|window_is_exists", {{"window", kMain}})), refusal("window_is_exists"));
  EXPECT_EQ(rejected(composer_page.call("plugin:windows|window_save_frame", {{"window", note("a")}})), refusal("window_save_frame"));
  t.settle();
  EXPECT_TRUE(t.info("main").visible);
  EXPECT_TRUE(t.handle().window("note-b"));

  EXPECT_EQ(resolved(note_page.call("plugin:windows|window_hide", {{"window", note("a")}})), nullptr);
  EXPECT_EQ(resolved(composer_page.call("plugin:windows|window_is_exists", {{"window", kComposer}})), true);
  EXPECT_EQ(resolved(main_page.call("plugin:windows|window_destroy", {{"window", note("b")}})), nullptr);
  t.settle();
  EXPECT_FALSE(t.info("note-a").visible);
  EXPECT_FALSE(t.handle().window("note-b"));
}

TEST(BridgeTest, BeforeSetUpTheFloatingBarIsNotReady) {
  WindowsApp t(testing::two_monitors(), {}, /*with_plugin=*/false);
  EXPECT_EQ(floating_bar_show(t.handle()).error().to_string(), "panel error: floating bar app handle is not ready");
  EXPECT_TRUE(floating_bar_hide(t.handle()));
  EXPECT_TRUE(hide_live_caption_window(t.handle()));
}

}  // namespace
}  // namespace windows_plugin
