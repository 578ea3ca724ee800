#include <icon-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

namespace {

using namespace plugin_testing;
using nlohmann::json;

TEST(IconPlugin, CommandsCheckTheirArgumentsAndChangeNothing) {
  TempHome home;
  auto plugin = icon_plugin::init_icon_plugin();
  PluginTestApp app({plugin, icon_plugin::dock_plugin_init()});
  const json null = resolved(nullptr);
  const std::string badge = "invalid args `count` for command `set_notification_badge`: ";
  struct Case {
    std::string command;
    json args;
    json answer;
  };
  const std::vector<Case> cases = {
      {"set_dock_icon", {{"name", "dark"}, {"count", 3}}, null},
      {"set_dock_icon", {{"name", ""}}, null},
      {"get_icon", json::object(), null},
      {"reset_dock_icon", json::object(), null},
      {"set_recording_indicator", {{"show", true}}, null},
      {"set_recording_indicator", {{"show", false}}, null},
      {"set_notification_badge", json::object(), null},
      {"set_notification_badge", {{"count", nullptr}}, null},
      {"set_notification_badge", {{"count", 0}}, null},
      {"set_notification_badge", {{"count", 255}}, null},
      {"set_notification_badge", {{"count", 256}}, rejected(badge + "invalid value: integer `256`, expected u8")},
      {"set_notification_badge", {{"count", -1}}, rejected(badge + "invalid value: integer `-1`, expected u8")},
      {"set_notification_badge", {{"count", 2.5}}, rejected(badge + "invalid type: floating point `2.5`, expected u8")},
      {"set_notification_badge", {{"count", "3"}}, rejected(badge + "invalid type: string \"3\", expected u8")},
      {"set_recording_indicator", {{"show", "yes"}},
       rejected("invalid args `show` for command `set_recording_indicator`: invalid type: string \"yes\", expected a boolean")},
      {"set_icon", json::object(), json({{"type", "unhandled"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(app.call(plugin, c.command, c.args), c.answer) << c.command << " " << c.args.dump();
  const auto missing = app.call(plugin, "set_dock_icon");
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `name` for command `set_dock_icon`: "))
      << missing.dump();
}

TEST(IconPlugin, EveryWindowMayCallAllButTheBadge) {
  host::PermissionTables tables;
  tables.grants_required = true;
  icon_plugin::grant_every_window(tables);
  for (const std::string label : {"main", "floating-bar"}) {
    for (const std::string command : {"set_dock_icon", "reset_dock_icon", "get_icon", "set_recording_indicator"})
      EXPECT_TRUE(host::is_allowed(tables, label, "icon", command)) << label << " " << command;
    EXPECT_FALSE(host::is_allowed(tables, label, "icon", "set_notification_badge")) << label;
  }
  EXPECT_EQ(tables.declared.at("icon"),
            (std::set<std::string>{"allow-set-dock-icon", "deny-set-dock-icon", "allow-reset-dock-icon",
                                   "deny-reset-dock-icon", "allow-set-recording-indicator",
                                   "deny-set-recording-indicator", "allow-set-notification-badge",
                                   "deny-set-notification-badge"}));
}

}  // namespace
