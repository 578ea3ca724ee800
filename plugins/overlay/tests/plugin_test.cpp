#include <overlay-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

namespace {

using namespace plugin_testing;
using namespace overlay_plugin;
using nlohmann::json;

struct OverlayTest : ::testing::Test {
  TempHome home;
  host::Plugin plugin = overlay_plugin_init();
  PluginTestApp app{{plugin}};

  // Calls a command as the bridge does for a page of window `label`.
  json call(const std::string& label, const std::string& command, json args) {
    static std::atomic<std::uint64_t> next_id{1};
    const auto id = next_id++;
    auto page = std::make_shared<host::testing::RecordingPage>(label);
    const auto addressed = "plugin:overlay|" + command;
    if (!plugin.commands.dispatch(host::Call{addressed, command, std::move(args), app.handle(), page,
                                             host::Responder(page, id, addressed)}))
      return {{"type", "unhandled"}};
    auto answer = page->answer(id);
    answer.erase("id");
    return answer;
  }
  json set(const std::string& label, const std::string& name, json bounds) {
    return call(label, "set_fake_window_bounds", {{"name", name}, {"bounds", std::move(bounds)}});
  }
  json remove(const std::string& label, const std::string& name) { return call(label, "remove_fake_window", {{"name", name}}); }
  BoundsByWindow stored() { return app.runtime.block_on(app.handle().state<FakeWindowBounds>().snapshot()); }
};

TEST_F(OverlayTest, RectanglesAreKeptPerWindowAndName) {
  const json null = resolved(nullptr);
  EXPECT_EQ(set("main", "alpha", {{"x", 1.5}, {"y", -2}, {"width", 0}, {"height", -4}, {"extra", "ignored"}}), null);
  EXPECT_EQ(set("main", "beta", json::array({10, 20, 300, 40})), null);
  EXPECT_EQ(set("floating-bar", "alpha", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}), null);
  EXPECT_EQ(set("main", "", {{"x", 1e300}, {"y", 0}, {"width", 0}, {"height", 0}}), null);
  EXPECT_EQ(set("main", "alpha", {{"x", 5}, {"y", 6}, {"width", 7}, {"height", 8}}), null);  // replaces
  EXPECT_EQ(stored(), (BoundsByWindow{{"main", {{"alpha", {5, 6, 7, 8}}, {"beta", {10, 20, 300, 40}}, {"", {1e300, 0, 0, 0}}}},
                                      {"floating-bar", {{"alpha", {1, 2, 3, 4}}}}}));

  EXPECT_EQ(remove("main", "alpha"), null);
  EXPECT_EQ(remove("main", "alpha"), null);
  EXPECT_EQ(remove("main", "never"), null);
  EXPECT_EQ(remove("composer", "alpha"), null);
  EXPECT_EQ(remove("main", "beta"), null);
  EXPECT_EQ(remove("main", ""), null);  // the window's last rectangle takes its entry with it
  EXPECT_EQ(stored(), (BoundsByWindow{{"floating-bar", {{"alpha", {1, 2, 3, 4}}}}}));
}

TEST_F(OverlayTest, RefusedCallsLeaveTheRectanglesAsTheyWere) {
  ASSERT_EQ(set("main", "alpha", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}), resolved(nullptr));
  const auto before = stored();
  const std::string frame = "invalid args `bounds` for command `set_fake_window_bounds`: ";
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"name", "alpha"}, {"bounds", "wide"}}, frame + "invalid type: string \"wide\", expected struct OverlayBound"},
      {{{"name", "alpha"}, {"bounds", {{"x", 1}, {"y", 2}}}}, frame + "missing field `width`"},
      {{{"name", "alpha"}, {"bounds", {{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}}},
       frame + "invalid type: string \"1\", expected f64"},
      {{{"name", "alpha"}, {"bounds", {1, 2, 3}}}, frame + "invalid length 3, expected struct OverlayBound with 4 elements"},
      {{{"name", "alpha"}, {"bounds", {1, 2, 3, 4, 5}}}, frame + "invalid length 5, expected fewer elements in array"},
      {{{"name", 7}, {"bounds", {1, 2, 3, 4}}},
       "invalid args `name` for command `set_fake_window_bounds`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("main", "set_fake_window_bounds", c.args), rejected(c.error)) << c.args.dump();
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(call("main", "get_fake_window_bounds", json::object()), json({{"type", "unhandled"}}));
}

}  // namespace
