// The tray plugin on the headless backend's virtual tray: menu layouts, creation, title, showing and
// hiding, the recording animation on the paused clock, and the commands.
#include "fixture.hpp"

#include <async/clock.hpp>
#include <store2-plugin/store.hpp>

namespace tray_plugin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::kNull;
using testing::TrayApp;

std::vector<std::string> ids(const host::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items()) out.push_back(item.kind == host::MenuItem::Kind::separator ? "-" : item.id);
  return out;
}

json event_json(std::string id, std::string title, double start, double day_start, std::string time = "10:00") {
  return {{"id", id},          {"title", title},          {"startsAtMs", start}, {"endsAtMs", nullptr},
          {"dayStartMs", day_start}, {"previousDayStartMs", day_start - kTrayDayMs}, {"timeLabel", time}};
}

TEST(TrayMenuTest, LayoutsAndTheVersionItem) {
  TrayApp t;
  const std::vector<std::string> fixed{"crvn_tray_show_events", "-", "crvn_tray_open", "crvn_tray_start",
                                       "crvn_tray_settings", "-", "crvn_tray_version", "-", "crvn_tray_hide",
                                       "crvn_tray_quit_completely"};
  auto empty = build_tray_menu(t.handle(), {});
  EXPECT_EQ(ids(empty), fixed);  // ten entries: no check-for-updates item
  EXPECT_EQ(empty.items()[2].text, "Open Brevanto");
  EXPECT_EQ(empty.items()[3].text, "Start a new meeting");
  EXPECT_EQ(empty.items()[6], host::MenuItem::text_item("crvn_tray_version", "v1.4.0 (stable)", false));
  EXPECT_EQ(empty.items()[9].text, "Quit Completely\u2026");
  EXPECT_TRUE(empty.items()[0].checked);

  t.state().capture_active = true;
  auto sections = build_tray_menu(t.handle(), {{"Today", {{"a", "A \u00b7 10:00"}, {"b", "B \u00b7 11:00"}}},
                                               {"Tomorrow", {{"c", "C \u00b7 09:00"}}}});
  auto expected = std::vector<std::string>{"crvn_tray_agenda_section_0", "crvn_tray_agenda_a", "crvn_tray_agenda_b",
                                           "crvn_tray_agenda_section_1", "crvn_tray_agenda_c"};
  expected.insert(expected.end(), fixed.begin(), fixed.end());
  EXPECT_EQ(ids(sections), expected);
  EXPECT_FALSE(sections.items()[0].enabled);
  EXPECT_TRUE(sections.items()[1].enabled);
  EXPECT_FALSE(sections.items()[8].enabled);  // "Start a new meeting" while a capture runs

  const struct {
    const char* identifier;
    const char* product;
    const char* channel;
  } channels[] = {{"ai.theosme.brevanto.staging", "Corvane", "staging"},
                  {"ai.theosme.brevanto.Dalmeric", "x", "stable"},
                  {"ai.theosme.brevanto.nightly", "Corvane Staging", "staging"},
                  {"ai.theosme.brevanto.nightly", "corvane staging", "dev"},
                  {"other", "Velmor", "stable"},
                  {"other", "Brevanto", "stable"},
                  {"other", "Brevanto Staging", "staging"},
                  {"other", "other", "dev"}};
  for (const auto& c : channels)
    EXPECT_EQ(tray_release_channel({c.product, c.identifier, "1"}), c.channel) << c.identifier << " " << c.product;
}

TEST(TrayTest, StoredStateShowsWhenTheIconIsCreatedAndTitlesAreSetOnlyWhenTheyChange) {
  TrayApp t;
  const double now = tray_now_ms();
  const double day = now - 3'600'000;
  // Before any icon: stored, nothing shown, no error.
  EXPECT_EQ(t.call("set_tray_schedule", {{"events", json::array({event_json("e1", "Standup", now + 750'000, day),
                                                                 event_json("e0", "Retro", now + 7'200'000, day, "12:00 \u2013 13:00")})}}),
            kNull);
  EXPECT_EQ(t.call("set_tray_recording_title", {{"title", "   "}}), kNull);
  EXPECT_FALSE(t.state().recording_title);
  EXPECT_FALSE(t.icon());
  EXPECT_EQ(find_tray_schedule_event(t.handle(), "e0")->title, "Retro");
  EXPECT_FALSE(find_tray_schedule_event(t.handle(), "nope"));

  EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  auto icon = t.icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->title, "Standup \u2022 in 12m");
  EXPECT_EQ(icon->title_sets, 1);
  EXPECT_EQ(ids(icon->spec.menu)[1], "crvn_tray_agenda_e1");
  EXPECT_EQ(icon->spec.menu.items()[1].text, "Standup \u00b7 10:00");
  EXPECT_EQ(icon->spec.menu.items()[2].text, "Retro \u00b7 12:00");
  EXPECT_EQ(icon->spec.image, tray_image(TrayImageKind::idle));

  // The same schedule again: title and menu left alone.
  EXPECT_EQ(t.call("set_tray_schedule", {{"events", json::array({event_json("e1", "Standup", now + 750'000, day),
                                                                 event_json("e0", "Retro", now + 7'200'000, day, "12:00 \u2013 13:00")})}}),
            kNull);
  EXPECT_EQ(t.icon()->title_sets, 1);
  // Empty: the title goes (set once to the empty text), the agenda goes.
  EXPECT_EQ(t.call("set_tray_schedule", {{"events", json::array()}}), kNull);
  EXPECT_EQ(t.icon()->title, "");
  EXPECT_EQ(t.icon()->title_sets, 2);
  EXPECT_EQ(ids(t.icon()->spec.menu)[0], "crvn_tray_show_events");
  EXPECT_TRUE(t.on_main([&] { return refresh_tray_title_now(t.handle()); }));
  EXPECT_EQ(t.icon()->title_sets, 2);

  // Hidden, not destroyed; shown again without a new build.
  EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", false}}), kNull);
  EXPECT_FALSE(t.icon()->visible);
  EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  EXPECT_TRUE(t.icon()->visible);

  // Recording: the recording title, trimmed; stopping clears it.
  EXPECT_EQ(t.call("set_tray_recording_title", {{"title", "  Board review  "}}), kNull);
  EXPECT_TRUE(t.on_main([&] { return set_tray_recording(t.handle(), true); }));
  EXPECT_EQ(t.icon()->title, "Board review");
  EXPECT_TRUE(t.on_main([&] { return set_tray_recording(t.handle(), false); }));
  EXPECT_FALSE(t.state().recording_title);
  EXPECT_EQ(t.icon()->title, "");
}

TEST(TrayTest, CommandArgumentsAndFailuresAreReported) {
  TrayApp t;
  EXPECT_EQ(t.call("set_tray_icon_visible", json::object())["type"], "reject");
  EXPECT_EQ(t.call("set_tray_schedule", {{"events", json::array({{{"id", "x"}}})}})["type"], "reject");
  EXPECT_EQ(t.call("set_tray_recording_title", json::object()), kNull);  // an absent title is null
  EXPECT_EQ(t.call("quit", json::object())["type"], "unhandled");
  t.desktop().fail_next_tray_operation(host::Error("no tray here"));
  EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}),
            (json{{"type", "reject"}, {"error", "no tray here"}}));
  EXPECT_FALSE(t.icon());
  EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);  // tried again
  EXPECT_TRUE(t.icon());
}

TEST(TrayTest, ShowEventsComesFromTheStore) {
  TrayApp t;
  ASSERT_TRUE(store2_plugin::scoped_store(t.handle(), "crvn-tray")->set("show_events_in_menu_bar", false));
  EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  EXPECT_FALSE(t.state().show_events);
  EXPECT_FALSE(t.icon()->spec.menu.items()[0].checked);
}

TEST(TrayCaptureTest, CaptureReportsSetTheFlagsMenuTitleAndImage) {
  TrayApp t;
  ASSERT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  ASSERT_EQ(t.call("set_tray_recording_title", {{"title", "Board review"}}), kNull);
  const auto settle = [&] { ASSERT_TRUE(t.on_main([] { return std::expected<void, host::Error>{}; })); };
  const auto start_enabled = [&] { return t.icon()->spec.menu.items()[3].enabled; };  // "Start a new meeting"

  // A degraded start: the start item disabled, the orange picture, the recording title.
  tray_capture_started(t.handle(), true);
  settle();
  EXPECT_TRUE(t.state().capture_active && t.state().attention && t.state().recording);
  EXPECT_FALSE(start_enabled());
  EXPECT_EQ(t.icon()->spec.image, tray_image(TrayImageKind::attention));
  EXPECT_EQ(t.icon()->title, "Board review");

  // Ended while another session finalizes: attention stays.
  tray_capture_ended(t.handle(), false);
  settle();
  EXPECT_FALSE(t.state().capture_active || t.state().recording);
  EXPECT_TRUE(t.state().attention);
  EXPECT_TRUE(start_enabled());
  EXPECT_EQ(t.icon()->title, "");
  EXPECT_EQ(t.icon()->spec.image, tray_image(TrayImageKind::attention));

  // Ended with nothing left: the idle picture.
  tray_capture_ended(t.handle(), true);
  settle();
  EXPECT_FALSE(t.state().attention);
  EXPECT_EQ(t.icon()->spec.image, tray_image(TrayImageKind::idle));

  // A healthy start animates (frame 0 first).
  tray_capture_started(t.handle(), false);
  settle();
  EXPECT_TRUE(t.state().recording && !t.state().attention);
  std::lock_guard lock(t.state().animation_mutex);
  EXPECT_TRUE(t.state().animation_task);
}

TEST(TrayAnimationTest, FramesStepEvery250MsStopWhenHiddenAndYieldToAttention) {
  TrayApp t;
  auto& clock = async::Clock::global();
  clock.pause();
  ASSERT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  const auto images_after = [&](int sets) {
    for (int i = 0; i < 2000 && t.icon()->image_sets < sets; ++i) std::this_thread::sleep_for(1ms);
    return t.icon()->image_sets;
  };
  const int base = t.icon()->image_sets;
  ASSERT_TRUE(t.on_main([&] { return set_tray_recording(t.handle(), true); }));
  const TrayImageKind frames[] = {TrayImageKind::idle, TrayImageKind::recording_1, TrayImageKind::recording_2,
                                  TrayImageKind::idle};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) clock.advance(250ms);
    ASSERT_EQ(images_after(base + i + 1), base + i + 1) << "frame " << i;
    EXPECT_EQ(t.icon()->spec.image, tray_image(frames[i])) << "frame " << i;
  }

  // Hidden: the animation stops where it was; shown again: it restarts from frame 0.
  ASSERT_EQ(t.call("set_tray_icon_visible", {{"visible", false}}), kNull);
  clock.advance(1s);
  std::this_thread::sleep_for(20ms);
  const int hidden = t.icon()->image_sets;
  EXPECT_EQ(hidden, base + 4);
  ASSERT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  ASSERT_EQ(images_after(hidden + 1), hidden + 1);
  EXPECT_EQ(t.icon()->spec.image, tray_image(TrayImageKind::idle));
  clock.advance(250ms);
  ASSERT_EQ(images_after(hidden + 2), hidden + 2);
  EXPECT_EQ(t.icon()->spec.image, tray_image(TrayImageKind::recording_1));

  // Attention: the orange picture, no animation.
  t.state().attention = true;
  ASSERT_TRUE(t.on_main([&] { return refresh_tray_icon(t.handle()); }));
  EXPECT_EQ(t.icon()->spec.image, tray_image(TrayImageKind::attention));
  const int still = t.icon()->image_sets;
  clock.advance(1s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(t.icon()->image_sets, still);
  clock.resume();

  EXPECT_NE(tray_image(TrayImageKind::attention), tray_image(TrayImageKind::idle));
  EXPECT_NE(tray_image(TrayImageKind::update), tray_image(TrayImageKind::idle));
  EXPECT_EQ(tray_image(TrayImageKind::idle).rgba.size(), 160u * 160u * 4u);
}

}  // namespace
}  // namespace tray_plugin

namespace tray_plugin {
namespace {

TEST(TrayRefreshTaskTest, RunsOnlyWhileSomethingCanChange) {
  testing::TrayApp t;
  const double now = tray_now_ms();
  const auto refresh_task_running = [&] {
    std::lock_guard lock(t.state().refresh_mutex);
    return t.state().refresh_task && !t.state().refresh_task->is_finished();
  };
  ASSERT_EQ(t.call("set_tray_schedule", {{"events", nlohmann::json::array()}})["type"], "resolve");
  EXPECT_FALSE(refresh_task_running());
  ASSERT_EQ(t.call("set_tray_schedule",
                   {{"events", nlohmann::json::array({{{"id", "e"}, {"title", "Sync"}, {"startsAtMs", now + 3'600'000},
                                                       {"dayStartMs", now - 1000}, {"previousDayStartMs", now - 2000},
                                                       {"timeLabel", "10:00"}}})}})["type"],
            "resolve");
  EXPECT_TRUE(refresh_task_running());
  ASSERT_EQ(t.call("set_tray_schedule", {{"events", nlohmann::json::array()}})["type"], "resolve");
  EXPECT_FALSE(refresh_task_running());
}

}  // namespace
}  // namespace tray_plugin
