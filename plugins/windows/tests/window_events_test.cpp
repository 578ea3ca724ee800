// The application-wide window-event handler fed synthetic events.
#include "fixture.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <thread>

namespace windows_plugin {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::WindowsApp;

struct Fixture {
  WindowsApp t;
  testing::PageClient observer;
  Fixture() : t(), observer((create(t, "observer"), t.connect("observer"))) {}
  static void create(WindowsApp& app, const std::string& label) { (void)app.handle().create_window({.label = label}); }

  // As the framework delivers them: on the main thread, to the application's handler.
  void deliver(const std::string& label, host::WindowEvent::Kind kind) {
    t.on_main([&] {
      host::WindowEvent event{label, std::move(kind)};
      on_app_window_event(t.handle(), event);
    });
    t.settle();
  }
  // A close request goes through the framework, which destroys the window unless it is kept.
  void close(const std::string& label) {
    ASSERT_TRUE(t.handle().window(label)->close());
    t.settle();
  }
  bool exists(const std::string& label) const { return t.handle().window(label).has_value(); }
};

TEST(WindowEventsTest, ClosingMainHidesItAndLeavesFullscreenFirst) {
  Fixture f;
  Fixture::create(f.t, "main");
  auto main = *f.t.handle().window("main");
  (void)main.show();
  (void)main.set_fullscreen(true);
  f.close("main");
  EXPECT_TRUE(f.exists("main"));
  EXPECT_FALSE(f.t.info("main").visible);
  EXPECT_FALSE(f.t.info("main").attributes.fullscreen);
  EXPECT_EQ(f.observer.wait_events("plugin:windows:visibility-event", 1)[0],
            (json{{"window", {{"type", "main"}}}, {"visible", false}}));
  f.close("main");
  EXPECT_TRUE(f.exists("main"));
  EXPECT_EQ(f.observer.wait_events("plugin:windows:visibility-event", 2).size(), 2u);
}

TEST(WindowEventsTest, ClosingThePinnedMainWindowRunsTheInstructionClose) {
  async::testing::PausedClock paused;
  Fixture f;
  Fixture::create(f.t, "main");
  auto main_page = f.t.connect("main");
  auto main = *f.t.handle().window("main");
  (void)main.show();
  (void)main.set_size({340, 500});
  (void)main.set_always_on_top(true);
  f.t.handle().state<SavedFrames>().put("main", SavedFrame{100, 50, 910, 600, false});

  f.close("main");
  EXPECT_FALSE(f.t.handle().state<SavedFrames>().contains("main"));  // taken at once
  EXPECT_EQ(main_page.wait_events("plugin:windows:navigate", 1)[0], (json{{"path", "/app"}, {"search", nullptr}}));
  f.t.settle();
  EXPECT_TRUE(f.t.info("main").visible);  // still waiting its 100 ms
  EXPECT_EQ(f.t.info("main").size, (host::Size{340, 500}));
  // The close may not have started its 100 ms wait yet: move time only once that timer exists.
  for (int tries = 0; !async::Clock::global().advance_to_next_timer() && tries < 5000; ++tries) {
    std::this_thread::sleep_for(1ms);
  }
  f.observer.wait_events("plugin:windows:visibility-event", 1);
  f.t.settle();
  const auto info = f.t.info("main");
  EXPECT_FALSE(info.visible);
  EXPECT_EQ(info.size, (host::Size{910, 600}));
  EXPECT_EQ(info.position, (host::Position{100, 50}));
  EXPECT_FALSE(info.attributes.always_on_top);
}

TEST(WindowEventsTest, OverlaysHideNotesCloseAndUnknownWindowsCloseNormally) {
  Fixture f;
  for (const char* label : {"floating-bar", "live-caption", "note-1", "other", "note-"}) Fixture::create(f.t, label);
  (void)f.t.handle().window("floating-bar")->show();
  f.t.handle().state<SavedFrames>().put("note-1", SavedFrame{});
  f.t.handle().state<WindowExpansions>().push("note-1", {1, 2, false});

  f.close("floating-bar");
  f.close("live-caption");
  EXPECT_TRUE(f.exists("floating-bar") && f.exists("live-caption"));
  EXPECT_FALSE(f.t.info("floating-bar").visible);

  f.close("note-1");  // destroyed; its Destroyed event clears its records
  f.t.settle();
  EXPECT_FALSE(f.exists("note-1"));
  EXPECT_FALSE(f.t.handle().state<SavedFrames>().contains("note-1"));
  EXPECT_FALSE(f.t.handle().state<WindowExpansions>().contains("note-1"));

  f.close("other");
  f.close("note-");
  EXPECT_FALSE(f.exists("other"));
  EXPECT_FALSE(f.exists("note-"));
}

TEST(WindowEventsTest, PendingFramesFocusLossAndResizes) {
  Fixture f;
  Fixture::create(f.t, "main");
  auto& pending = f.t.handle().state<PendingFrames>();
  pending.put("main", WindowFrame{30, 40, 360, 240});
  f.deliver("main", host::WindowEvent::Resized{{500, 500}});
  EXPECT_TRUE(pending.contains("main"));
  f.deliver("main", host::WindowEvent::Resized{{360, 240}});
  EXPECT_FALSE(pending.contains("main"));
  EXPECT_EQ(f.t.info("main").position, (host::Position{30, 40}));
  // The overlays never consult it.
  pending.put("floating-bar", WindowFrame{1, 1, 84, 67});
  Fixture::create(f.t, "floating-bar");
  f.deliver("floating-bar", host::WindowEvent::Resized{{84, 67}});
  EXPECT_TRUE(pending.contains("floating-bar"));

  f.deliver("main", host::WindowEvent::Focused{false});
  EXPECT_FALSE(f.t.info("main").attributes.always_on_top);
  f.t.handle().state<SavedFrames>().put("main", SavedFrame{});
  f.deliver("main", host::WindowEvent::Focused{false});
  EXPECT_TRUE(f.t.info("main").attributes.always_on_top);
}

}  // namespace
}  // namespace windows_plugin
