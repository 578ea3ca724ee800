#include "fixture.hpp"

#include <base/panic.hpp>

#include <gtest/gtest.h>

#include <future>

namespace host {
namespace {

using testing::TestApp;

// Runs the event loop of `t` on its own thread, as the process's main thread would.
struct Running {
  TestApp& t;
  std::future<int> code;
  explicit Running(TestApp& app, RunEventHandler handler = {})
      : t(app), code(std::async(std::launch::async, [&app, handler] { return app.app->run(handler); })) {}

  // Waits until every job queued on the main thread so far has run. (Posts directly: until the loop
  // has started, run_on_main_thread would take the test's thread for the main thread.)
  void settle() {
    std::promise<void> done;
    auto reached = done.get_future();
    ASSERT_TRUE(t.handle().core().backend->post([&] { done.set_value(); }));
    ASSERT_EQ(reached.wait_for(testing::kPatience), std::future_status::ready);
  }
};

TEST(RunEvents, AnExitRequestCanBeHeldBackAndTheNextOneEndsTheLoopWithItsCode) {
  TestApp t(Builder{});
  std::vector<std::string> seen;
  int held = 0;
  Running running(t, [&](AppHandle, RunEvent& event) {
    if (event.kind == RunEvent::Kind::exit_requested) {
      seen.push_back("exit_requested " + std::to_string(event.code.value_or(-1)));
      if (held++ == 0) event.prevent_exit();
    } else {
      seen.push_back("exit " + std::to_string(*event.code));
    }
  });

  t.handle().exit(3);
  running.settle();
  EXPECT_EQ(seen, std::vector<std::string>{"exit_requested 3"});

  t.handle().exit(4);
  ASSERT_EQ(running.code.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(running.code.get(), 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"exit_requested 3", "exit_requested 4", "exit 4"}));
  EXPECT_FALSE(t.handle().run_on_main_thread([] {}));
}

TEST(RunEvents, ClosingTheLastWindowRequestsAnExitWithoutACode) {
  TestApp t(Builder{}, {}, {"main", "composer"});
  std::vector<std::optional<int>> requests;
  Running running(t, [&](AppHandle, RunEvent& event) {
    if (event.kind == RunEvent::Kind::exit_requested) requests.push_back(event.code);
  });
  ASSERT_TRUE(t.handle().window("composer")->close());
  running.settle();
  EXPECT_TRUE(requests.empty());
  ASSERT_TRUE(t.handle().window("main")->close());
  ASSERT_EQ(running.code.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(running.code.get(), 0);
  EXPECT_EQ(requests, std::vector<std::optional<int>>{std::nullopt});
}

TEST(WindowEvents, ACloseRequestCanBeRefusedAndDestroyedFollowsOtherwise) {
  std::vector<std::string> seen;
  Builder builder;
  builder.on_window_event([&](AppHandle, WindowEvent& event) {
    if (std::holds_alternative<WindowEvent::CloseRequested>(event.kind)) {
      seen.push_back("close_requested " + event.label);
      if (event.label == "main") event.prevent_close();
    } else if (std::holds_alternative<WindowEvent::Destroyed>(event.kind)) {
      seen.push_back("destroyed " + event.label);
    }
  });
  TestApp t(std::move(builder), {}, {"main", "composer"});
  Running running(t);
  ASSERT_TRUE(t.handle().window("main")->close());
  ASSERT_TRUE(t.handle().window("composer")->close());
  running.settle();
  running.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"close_requested main", "close_requested composer", "destroyed composer"}));
  EXPECT_EQ(t.handle().window_labels(), std::vector<std::string>{"main"});
  t.handle().exit(0);
  EXPECT_EQ(running.code.get(), 0);
}

TEST(Build, PluginSetUpStepsRunInOrderAndTheFirstFailureFailsTheBuild) {
  std::vector<std::string> order;
  auto plugin = [&](std::string name, bool fails) {
    Plugin p{.name = name};
    p.setup = [&order, name, fails](AppHandle app) -> std::expected<void, Error> {
      order.push_back(name);
      if (fails) return std::unexpected(Error(name + " could not start"));
      app.manage(name.size());
      return {};
    };
    return p;
  };
  boost::asio::thread_pool pool(1);
  Builder builder;
  builder.executor(pool.get_executor())
      .plugin(plugin("first", false))
      .plugin(plugin("second", true))
      .plugin(plugin("third", false));
  auto built = builder.build({});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "second could not start");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  pool.join();
}

TEST(Build, SetupHookRunsOnTheLoopAndItsErrorIsAPanic) {
  Builder builder;
  std::thread::id setup_thread;
  builder.setup([&](AppHandle) -> std::expected<void, Error> {
    setup_thread = std::this_thread::get_id();
    return std::unexpected(Error("no tray"));
  });
  TestApp t(std::move(builder));
  std::thread::id loop_thread;
  try {
    loop_thread = std::this_thread::get_id();
    t.app->run();
    ADD_FAILURE() << "run returned";
  } catch (const base::Panic& panic) {
    EXPECT_STREQ(panic.what(), "Failed to setup app: no tray");
  }
  EXPECT_EQ(setup_thread, loop_thread);
}

TEST(Build, APluginAddedToTheRunningAppAnswersOnceItsSetUpSucceeded) {
  TestApp t(Builder{});
  auto page = t.open_page("main");
  auto plugin = [](std::string name, bool fails) {
    Plugin p{.name = std::move(name)};
    p.commands.add("hello", {}, [](const Call&) { return std::string("hi"); });
    p.setup = [fails](AppHandle app) -> std::expected<void, Error> {
      if (fails) return std::unexpected(Error("no display"));
      app.manage(42);
      return {};
    };
    return p;
  };
  t.invoke(page, 1, "plugin:late|hello");
  EXPECT_EQ(page->answer(1)["error"], "command plugin:late|hello not found");

  auto failed = t.handle().add_plugin(plugin("late", true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no display");
  t.invoke(page, 2, "plugin:late|hello");
  EXPECT_EQ(page->answer(2)["error"], "command plugin:late|hello not found");

  ASSERT_TRUE(t.handle().add_plugin(plugin("late", false)));
  EXPECT_EQ(t.handle().state<int>(), 42);
  t.invoke(page, 3, "plugin:late|hello");
  EXPECT_EQ(page->answer(3)["value"], "hi");

  EXPECT_EQ(t.handle().add_plugin(plugin("late", false)).error().to_string(), "plugin already registered: late");
  EXPECT_EQ(t.handle().add_plugin(plugin("Late", false)).error().to_string(), "invalid plugin name: Late");
}

TEST(MenuEvents, EveryHandlerSeesEveryClickOnTheMainThreadInOrder) {
  TestApp t(Builder{});
  Running running(t);
  running.settle();
  std::vector<std::string> seen;
  std::thread::id main_thread;
  ASSERT_TRUE(t.handle().core().backend->post([&] { main_thread = std::this_thread::get_id(); }));
  bool off_main = false;
  for (std::string name : {"tray", "window"})
    t.handle().on_menu_event([&, name](AppHandle, const MenuEvent& event) {
      off_main |= std::this_thread::get_id() != main_thread;
      seen.push_back(name + ":" + event.id);
    });
  t.handle().deliver_menu_event({"quit"});
  t.handle().deliver_menu_event({"about"});
  running.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"tray:quit", "window:quit", "tray:about", "window:about"}));
  EXPECT_FALSE(off_main);
  t.handle().exit(0);
  EXPECT_EQ(running.code.get(), 0);
}

TEST(State, IsManagedOncePerTypeAndMissingStateIsAPanic) {
  struct Counter {
    int value;
  };
  Builder builder;
  builder.manage(Counter{7});
  TestApp t(std::move(builder));
  EXPECT_EQ(t.handle().state<Counter>().value, 7);
  EXPECT_EQ(t.handle().try_state<std::string>(), nullptr);
  EXPECT_THROW(t.handle().state<std::string>(), base::Panic);
  EXPECT_THROW(t.handle().manage(Counter{8}), base::Panic);
}

}  // namespace
}  // namespace host
