// The overlay commands over the real WebSocket bridge of a headless application with two windows,
// "main" and "floating-bar", each page joining with its own window's token: the rectangles land under
// the label the bridge gives the connection, whatever the page sends.
#include <overlay-plugin/plugin.hpp>

#include <async/runtime.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <host/testing/bridge_answers.hpp>
#include <host/testing/bridge_client.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using namespace overlay_plugin;
using host::testing::BridgeClient;
using host::testing::rejected;
using host::testing::resolved;
using nlohmann::json;

struct TwoWindowsApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  std::optional<host::App> app;

  TwoWindowsApp() {
    host::HeadlessOptions options;
    options.token = "test-token";
    options.announce = [](const std::string&) {};
    host::Context context;
    grant_every_window(context.permissions);
    context.permissions.grants_required = true;
    host::Builder builder;
    builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, options)).plugin(overlay_plugin_init());
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    for (const char* label : {"main", "floating-bar"})
      if (!app->handle().create_window({.label = label})) throw std::runtime_error(std::string("no window ") + label);
  }
  ~TwoWindowsApp() {
    app.reset();
    runtime.shutdown();
  }

  // A page of window `window` joining with that window's token and asking for label `label`.
  BridgeClient connect(const std::string& window, const std::string& label) const {
    const auto& backend = app->handle().backend();
    return BridgeClient(host::headless_endpoint(backend)->port, *host::headless_window_token(backend, window), label);
  }
  BridgeClient connect(const std::string& window) const { return connect(window, window); }

  BoundsByWindow stored() { return runtime.block_on(app->handle().state<FakeWindowBounds>().snapshot()); }
};

json set(BridgeClient& page, const std::string& name, json bounds, json extra = json::object()) {
  extra["name"] = name;
  extra["bounds"] = std::move(bounds);
  return page.call("plugin:overlay|set_fake_window_bounds", std::move(extra));
}
json remove(BridgeClient& page, const std::string& name, json extra = json::object()) {
  extra["name"] = name;
  return page.call("plugin:overlay|remove_fake_window", std::move(extra));
}

TEST(OverlayBridge, EachWindowsPageDeclaresAndWithdrawsItsOwnRectangles) {
  TwoWindowsApp app;
  auto main = app.connect("main");
  auto bar = app.connect("floating-bar");

  EXPECT_EQ(resolved(set(main, "alpha", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}})), nullptr);
  EXPECT_EQ(resolved(set(main, "beta", json::array({10, 20, 300, 40}))), nullptr);
  EXPECT_EQ(resolved(set(bar, "alpha", {{"x", 0.5}, {"y", -1}, {"width", 368}, {"height", 56}})), nullptr);
  EXPECT_EQ(resolved(set(main, "alpha", {{"x", 5}, {"y", 6}, {"width", 7}, {"height", 8}})), nullptr);  // replaces
  EXPECT_EQ(app.stored(), (BoundsByWindow{{"main", {{"alpha", {5, 6, 7, 8}}, {"beta", {10, 20, 300, 40}}}},
                                          {"floating-bar", {{"alpha", {0.5, -1, 368, 56}}}}}));

  // A refused call from either window leaves both maps as they were.
  EXPECT_EQ(rejected(set(bar, "alpha", {{"x", 1}, {"y", 2}, {"width", 3}})),
            "invalid args `bounds` for command `set_fake_window_bounds`: missing field `height`");
  EXPECT_EQ(rejected(main.call("plugin:overlay|remove_fake_window", json::object())),
            "invalid args `name` for command `remove_fake_window`: command remove_fake_window missing required key name");

  // The bar withdraws its only rectangle: its entry goes, main's rectangle of the same name stays.
  EXPECT_EQ(resolved(remove(bar, "alpha")), nullptr);
  EXPECT_EQ(resolved(remove(main, "beta")), nullptr);
  EXPECT_EQ(app.stored(), (BoundsByWindow{{"main", {{"alpha", {5, 6, 7, 8}}}}}));
}

TEST(OverlayBridge, APageCannotReachAnotherWindowsRectangles) {
  TwoWindowsApp app;
  auto main = app.connect("main");
  auto bar = app.connect("floating-bar");
  ASSERT_EQ(resolved(set(main, "alpha", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}})), nullptr);

  // Members naming another window are not the bridge's label: they change nothing of main's.
  const json elsewhere = {{"label", "main"}, {"window", "main"}, {"windowLabel", "main"}};
  EXPECT_EQ(resolved(set(bar, "alpha", {{"x", 9}, {"y", 9}, {"width", 9}, {"height", 9}}, elsewhere)), nullptr);
  EXPECT_EQ(resolved(remove(bar, "alpha", elsewhere)), nullptr);
  EXPECT_EQ(resolved(set(bar, "beta", {{"x", 9}, {"y", 9}, {"width", 9}, {"height", 9}}, elsewhere)), nullptr);
  EXPECT_EQ(app.stored(), (BoundsByWindow{{"main", {{"alpha", {1, 2, 3, 4}}}}, {"floating-bar", {{"beta", {9, 9, 9, 9}}}}}));

  // Nor can a page join as another window: the bar's token is refused the label "main", and back.
  EXPECT_THROW((void)app.connect("floating-bar", "main"), boost::system::system_error);
  EXPECT_THROW((void)app.connect("main", "floating-bar"), boost::system::system_error);
}

}  // namespace
