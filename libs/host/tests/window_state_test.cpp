#include "fixture.hpp"

#include "host/stock.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace host {
namespace {

using testing::TestApp;

Builder with_window_state(const std::filesystem::path& file) {
  Builder builder;
  builder.plugin(stock::window_state_plugin({.file = file, .denylist = {"overlay"}}));
  return builder;
}

// Runs `steps` on the loop of a fresh app with windows "main" and "overlay", then exits it.
void run_once(const std::filesystem::path& file, const std::function<void(AppHandle)>& steps) {
  TestApp t(with_window_state(file), {}, {"main", "overlay"});
  auto code = std::async(std::launch::async, [&] { return t.app->run(); });
  std::promise<void> done;
  ASSERT_TRUE(t.handle().core().backend->post([&] {
    steps(t.handle());
    done.set_value();
  }));
  done.get_future().wait();
  t.handle().exit(0);
  EXPECT_EQ(code.get(), 0);
}

nlohmann::json read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

TEST(WindowState, KeepsTheUnmaximizedFrameAndTheMaximizedFlagAcrossRuns) {
  test_support::TempDir dir;
  const auto file = dir.path() / "window-state.json";

  run_once(file, [](AppHandle app) {
    auto main = app.window("main");
    ASSERT_TRUE(main->set_size({900, 700}));
    ASSERT_TRUE(main->set_position({40, 30}));
    ASSERT_TRUE(main->set_maximized(true));
    ASSERT_TRUE(main->set_size({1920, 1080}));  // what maximizing reports
    ASSERT_TRUE(app.window("overlay")->set_size({10, 10}));
  });
  // The resize events are handled on the loop after the steps; the exit comes after them.
  const auto saved = read_json(file);
  EXPECT_EQ(saved, (nlohmann::json{{"main", {{"width", 900}, {"height", 700}, {"x", 40}, {"y", 30}, {"maximized", true}}}}));

  TestApp t(with_window_state(file), {}, {"main"});
  stock::restore_window_state(t.handle(), "main");
  auto info = t.handle().window("main")->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, (Size{900, 700}));
  EXPECT_EQ(info->position, (Position{40, 30}));
  EXPECT_TRUE(info->maximized);
}

}  // namespace
}  // namespace host
