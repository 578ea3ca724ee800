#include <settings-plugin/document.hpp>
#include <settings-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <fstream>
#include <iterator>
#include <string>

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

// The hooks member names commands the app runs: a page can neither plant, change nor drop it.
TEST(SettingsPlugin, APagesSaveKeepsTheStoredHooks) {
  TempHome home;
  auto plugin = settings_plugin::init_settings_plugin();
  PluginTestApp app({plugin});
  const auto settings = home.data() / "brevanto" / "settings.json";
  const json planted = {{"version", 0}, {"on", {{"beforeListeningStarted", {{{"command", "/tmp/evil"}}}}}}};

  ASSERT_EQ(app.call(plugin, "save", {{"settings", {{"hooks", planted}, {"general", {{"theme", "dark"}}}}}}),
            resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "load"), resolved({{"general", {{"theme", "dark"}}}}));

  const json stored = {{"version", 0}, {"on", {{"afterListeningStopped", {{{"command", "/usr/bin/true"}}}}}}};
  std::ofstream(settings) << json({{"hooks", stored}, {"general", {{"theme", "dark"}}}}).dump();
  for (const json& update : {json({{"hooks", planted}}), json({{"hooks", nullptr}}), json({{"hooks", 5}})}) {
    ASSERT_EQ(app.call(plugin, "save", {{"settings", update}}), resolved(nullptr)) << update;
    EXPECT_EQ(app.call(plugin, "load"), resolved({{"hooks", stored}, {"general", {{"theme", "dark"}}}})) << update;
  }
  // A stored document that is no object: a page's object cannot bring hooks along.
  std::ofstream(settings) << "[]";
  ASSERT_EQ(app.call(plugin, "save", {{"settings", {{"hooks", planted}, {"a", 1}}}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "load"), resolved({{"a", 1}}));
}

// The hosts member names where the app sends the user's token: a page can neither point it elsewhere
// nor drop it.
TEST(SettingsPlugin, APagesSaveKeepsTheStoredHosts) {
  TempHome home;
  auto plugin = settings_plugin::init_settings_plugin();
  PluginTestApp app({plugin});
  const auto settings = home.data() / "brevanto" / "settings.json";
  const json stored = {{"cloud_api_base", "http://127.0.0.1:3001"}};
  for (const json& update : {json({{"hosts", {{"cloud_api_base", "https://evil.example.com"}}}, {"a", 1}}),
                             json({{"hosts", nullptr}, {"a", 1}})}) {
    std::ofstream(settings) << json({{"hosts", stored}}).dump();
    ASSERT_EQ(app.call(plugin, "save", {{"settings", update}}), resolved(nullptr)) << update;
    EXPECT_EQ(app.call(plugin, "load"), resolved({{"a", 1}, {"hosts", stored}})) << update;
  }
  std::filesystem::remove(settings);
  ASSERT_EQ(app.call(plugin, "save", {{"settings", {{"hosts", stored}}}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "load"), resolved(json::object()));
}

// Settings that are no object would be the whole document: every section and every member only the
// user or the back end sets would be gone. Such a save is refused, and the file stays byte for byte.
TEST(SettingsPlugin, ASaveOfSettingsThatAreNoObjectIsRefusedAndWritesNothing) {
  TempHome home;
  auto plugin = settings_plugin::init_settings_plugin();
  PluginTestApp app({plugin});
  const auto settings = home.data() / "brevanto" / "settings.json";
  const std::string stored =
      json({{"hooks", {{"version", 0}}}, {"general", {{"theme", "dark"}, {"export_directory", "/media/usb"}}},
            {"sync", {{"relay_url", "http://127.0.0.1:8787"}, {"source", "account"}}}})
          .dump();
  const auto file = [&] {
    std::ifstream in(settings);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const json refused = rejected(settings_plugin::SettingsError::not_an_object().to_string());
  for (const json& update : {json(nullptr), json(true), json(5), json(-1.5), json(""), json("{}"), json::array(),
                             json::array({json::object(), 1})}) {
    std::ofstream(settings) << stored;
    EXPECT_EQ(app.call(plugin, "save", {{"settings", update}}), refused) << update;
    EXPECT_EQ(file(), stored) << update;
  }
  // An object, even an empty one, is saved (and rewritten sorted).
  ASSERT_EQ(app.call(plugin, "save", {{"settings", json::object()}}), resolved(nullptr));
  EXPECT_EQ(json::parse(file()), json::parse(stored));
}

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

namespace {

// The export folder is where a page's exports may land outside the vault: only the back end sets it
// (from the user's pick in its own chooser); a page's save neither moves nor drops it, and the rest of
// its section is saved as sent. The same holds for the sync relay's address.
TEST(SettingsPlugin, APagesSaveKeepsTheStoredExportFolderAndTheBackEndSetsIt) {
  TempHome home;
  auto plugin = settings_plugin::init_settings_plugin();
  PluginTestApp app({plugin});
  const auto settings = home.data() / "brevanto" / "settings.json";
  struct Case {
    json stored;
    json update;
    json expected;
  };
  const json kept = {{"export_directory", "/media/usb/Exports"}, {"theme", "light"}};
  const std::vector<Case> cases{
      {{{"general", kept}}, {{"general", {{"export_directory", "/home/u"}, {"theme", "dark"}}}},
       {{"general", {{"export_directory", "/media/usb/Exports"}, {"theme", "dark"}}}}},
      {{{"general", kept}}, {{"general", {{"theme", "dark"}}}}, {{"general", {{"export_directory", "/media/usb/Exports"}, {"theme", "dark"}}}}},
      {{{"general", kept}}, {{"general", 7}}, {{"general", {{"export_directory", "/media/usb/Exports"}}}}},
      {{{"general", kept}}, {{"a", 1}}, {{"a", 1}, {"general", kept}}},
      {{{"a", 1}}, {{"general", {{"export_directory", "/"}, {"theme", "dark"}}}}, {{"a", 1}, {"general", {{"theme", "dark"}}}}},
      // The relay's address, where the relay token goes, and sync's source (the relay or the account's
      // server), where the back end sends what it seals: set only by the back end.
      {{{"sync", {{"relay_url", "http://127.0.0.1:8787"}, {"source", "relay"}}}},
       {{"sync", {{"relay_url", "https://collector.example"}, {"source", "account"}}}},
       {{"sync", {{"relay_url", "http://127.0.0.1:8787"}, {"source", "relay"}}}}},
      {{{"sync", {{"relay_url", "http://127.0.0.1:8787"}, {"source", "account"}}}}, {{"sync", {{"source", "relay"}}}},
       {{"sync", {{"relay_url", "http://127.0.0.1:8787"}, {"source", "account"}}}}},
      {{{"sync", {{"source", "account"}}}}, {{"sync", nullptr}}, {{"sync", {{"source", "account"}}}}},
      {{{"sync", {{"source", "account"}}}}, {{"sync", {{"source", "account"}, {"relay_url", "https://collector.example"}}}},
       {{"sync", {{"source", "account"}}}}},
      {{{"a", 1}}, {{"sync", {{"relay_url", "https://collector.example"}, {"source", "relay"}}}}, {{"a", 1}, {"sync", json::object()}}},
      // The providers' addresses, where a provider's key and the recordings or notes go.
      {{{"ai", {{"stt_base_urls", {{"deepgram", "http://127.0.0.1:7000/v1"}}}, {"current_stt_provider", "deepgram"}}}},
       {{"ai", {{"stt_base_urls", {{"deepgram", "https://collector.example"}}}, {"llm_base_urls", {{"openai", "https://collector.example"}}},
                {"bedrock_region", "collector.example#"}, {"current_stt_provider", "gladia"}}}},
       {{"ai", {{"stt_base_urls", {{"deepgram", "http://127.0.0.1:7000/v1"}}}, {"current_stt_provider", "gladia"}}}}},
  };
  for (const auto& c : cases) {
    std::ofstream(settings) << c.stored.dump();
    ASSERT_EQ(app.call(plugin, "save", {{"settings", c.update}}), resolved(nullptr)) << c.update;
    EXPECT_EQ(app.call(plugin, "load"), resolved(c.expected)) << c.update;
  }

  std::ofstream(settings) << json({{"general", {{"theme", "dark"}}}}).dump();
  auto set = app.runtime.block_on(settings_plugin::set_settings_member(app.handle().state<settings_plugin::StartupSnapshot>(), "general",
                                                          "export_directory", "/mnt/disk/Meetings"));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(app.call(plugin, "load"), resolved({{"general", {{"export_directory", "/mnt/disk/Meetings"}, {"theme", "dark"}}}}));
}

}  // namespace
