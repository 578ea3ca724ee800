// The plugin's set-up: the index in the base directory, or no index and a running application.
#include <search-plugin/plugin.hpp>
#include <settings-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

namespace search_plugin {
namespace {

using plugin_testing::PluginTestApp;
using plugin_testing::TempHome;

TEST(SearchPlugin, OpensTheIndexInTheBaseDirectory) {
  TempHome home;
  PluginTestApp app{{settings_plugin::init_settings_plugin(), init_search_plugin()}};
  auto state = app.handle().try_state<SearchPluginState>();
  ASSERT_TRUE(state && state->index);
  EXPECT_TRUE(*state->index->needs_full_reindex());
  EXPECT_EQ(home.dir.read_file("data/brevanto/search_index/schema_version"), "3");
}

TEST(SearchPlugin, StartsWithoutAnIndexWhenItCannotBeOpened) {
  TempHome home;
  home.dir.write_file("data/brevanto/search_index", "a file in the way");
  PluginTestApp with_blocked_directory{{settings_plugin::init_settings_plugin(), init_search_plugin()}};
  EXPECT_FALSE(with_blocked_directory.handle().try_state<SearchPluginState>());

  PluginTestApp without_settings{{init_search_plugin()}};
  EXPECT_FALSE(without_settings.handle().try_state<SearchPluginState>());
}

}  // namespace
}  // namespace search_plugin
