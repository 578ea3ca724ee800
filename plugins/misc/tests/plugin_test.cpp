#include <misc-plugin/plugin.hpp>

#include <misc-plugin/device.hpp>
#include <misc-plugin/fingerprint.hpp>

#include <plugin_test_app.hpp>

namespace {

using nlohmann::json;
using namespace plugin_testing;

TEST(MiscPlugin, DeviceInfoEchoesTheLocaleOnlyWhenGiven) {
  TempHome home;
  auto plugin = misc_plugin::init_misc_plugin();
  PluginTestApp app({plugin});

  auto without = app.call(plugin, "get_device_info")["value"];
  EXPECT_EQ(without.size(), 6u);
  EXPECT_EQ(without["platform"], "linux");
  EXPECT_EQ(without["arch"], "x86_64");
  EXPECT_EQ(without["appVersion"], "1.2.3-beta.1");
  EXPECT_GT(without["totalMemoryBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(app.call(plugin, "get_device_info", {{"locale", nullptr}})["value"].size(), 6u);
  EXPECT_EQ(app.call(plugin, "get_device_info", {{"locale", "de-DE"}})["value"]["locale"], "de-DE");
  EXPECT_EQ(app.call(plugin, "get_device_info", {{"locale", ""}})["value"]["locale"], "");
  EXPECT_EQ(app.call(plugin, "get_device_info", {{"locale", 1}})["type"], "reject");

  const auto hash = app.call(plugin, "get_git_hash")["value"].get<std::string>();
  EXPECT_EQ(without["buildHash"], hash);
  EXPECT_EQ(hash.size(), 40u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MiscPlugin, FingerprintMemoryAndMarkdownCommands) {
  TempHome home;
  auto plugin = misc_plugin::init_misc_plugin();
  PluginTestApp app({plugin});

  const auto fingerprint = app.call(plugin, "get_fingerprint");
  EXPECT_EQ(fingerprint, app.call(plugin, "get_fingerprint"));
  EXPECT_EQ(fingerprint["value"], misc_plugin::device_fingerprint(std::string("ai.theosme.brevanto.stable")));
  EXPECT_GT(app.call(plugin, "get_process_memory_bytes")["value"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(app.call(plugin, "opinionated_md_to_html", {{"text", "# A\n## B"}}), resolved("<h1>B</h1>\n"));
  EXPECT_EQ(app.call(plugin, "opinionated_md_to_html")["type"], "reject");
  EXPECT_EQ(app.call(plugin, "reveal_session_in_finder"), json({{"type", "unhandled"}}));
}

}  // namespace
