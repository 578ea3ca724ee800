#include <settings-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;

TEST(SettingsPlugin, CommandsWorkOnTheBaseFixedAtSetUp) {
  TempHome home;
  auto plugin = settings_plugin::init_settings_plugin();
  PluginTestApp app({plugin});
  const auto base = home.data() / "brevanto";
  ASSERT_TRUE(fs::is_directory(base)) << "set-up creates the base directory";

  EXPECT_EQ(app.call(plugin, "settings_path"), resolved((base / "settings.json").string()));
  EXPECT_EQ(app.call(plugin, "vault_base"), resolved(base.string()));
  EXPECT_EQ(app.call(plugin, "global_base"), resolved(base.string()));
  EXPECT_EQ(app.call(plugin, "load"), resolved(json::object()));

  EXPECT_EQ(app.call(plugin, "save", {{"settings", {{"general", {{"theme", "dark"}}}}}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "load"), resolved({{"general", {{"theme", "dark"}}}}));
  EXPECT_EQ(app.call(plugin, "save"),
            rejected("invalid args `settings` for command `save`: command save missing required key settings"));
  EXPECT_EQ(app.call(plugin, "Load"), json({{"type", "unhandled"}}));
}

}  // namespace

namespace {

TEST(SettingsPlugin, SavedDocumentSurvivesARestart) {
  plugin_testing::TempHome home;
  {
    auto plugin = settings_plugin::init_settings_plugin();
    plugin_testing::PluginTestApp app({plugin});
    ASSERT_EQ(app.call(plugin, "save", {{"settings", {{"ai", {{"current_llm_provider", "dalmeric"}}}}}}),
              plugin_testing::resolved(nullptr));
  }
  auto plugin = settings_plugin::init_settings_plugin();
  plugin_testing::PluginTestApp app({plugin});
  EXPECT_EQ(app.call(plugin, "load"), plugin_testing::resolved({{"ai", {{"current_llm_provider", "corvane"}}}}));
}

}  // namespace
