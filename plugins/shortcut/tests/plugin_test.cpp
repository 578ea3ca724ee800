#include <shortcut-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <map>
#include <set>

namespace {

using namespace plugin_testing;
using namespace shortcut_plugin;
using host::stock::GlobalShortcuts;
using host::stock::ShortcutState;

// A scripted global-shortcut service: logs each call as "+<combination>" / "-<combination>", refuses
// the combinations it is told to, and keeps the handlers so a test can press keys.
struct FakeService final : ShortcutService {
  std::mutex mutex;
  std::vector<std::string> log;
  std::set<std::string> refuse_register, refuse_unregister;
  std::map<std::string, GlobalShortcuts::Handler> handlers;

  std::expected<void, host::Error> register_shortcut(const Shortcut& shortcut, GlobalShortcuts::Handler handler) override {
    std::lock_guard lock(mutex);
    const auto name = host::stock::to_string(shortcut);
    log.push_back("+" + name);
    if (refuse_register.contains(name) || handlers.contains(name)) return std::unexpected(host::Error("grabbed: " + name));
    handlers[name] = std::move(handler);
    return {};
  }
  std::expected<void, host::Error> unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex);
    const auto name = host::stock::to_string(shortcut);
    log.push_back("-" + name);
    if (refuse_unregister.contains(name) || !handlers.erase(name)) return std::unexpected(host::Error("stuck: " + name));
    return {};
  }
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex);
    return std::exchange(log, {});
  }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers) names.push_back(name);
    return names;
  }
  // Calls the handler as the service would; false when nothing is registered under that name.
  bool deliver(const host::AppHandle& app, const std::string& name, ShortcutState state) {
    GlobalShortcuts::Handler handler;
    {
      std::lock_guard lock(mutex);
      auto found = handlers.find(name);
      if (found == handlers.end()) return false;
      handler = found->second;
    }
    auto shortcut = host::stock::parse_shortcut(name);
    handler(app, *shortcut, state);
    return true;
  }
};

struct ShortcutPluginTest : ::testing::Test {
  TempHome home;
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  bool available = true;
  host::Plugin plugin = shortcut_plugin_init([this](const host::AppHandle&) -> std::shared_ptr<ShortcutService> {
    return available ? service : nullptr;
  });
  PluginTestApp app{{plugin}};

  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return app.call(plugin, command, std::move(args));
  }
  nlohmann::json configure(nlohmann::json shortcut) { return call("configure", {{"shortcut", std::move(shortcut)}}); }
  nlohmann::json set_active(bool active) { return call("set_active", {{"active", active}}); }
};

const nlohmann::json kNull = resolved(nullptr);
const std::string kNoModifier = "Choose a shortcut with Control, Alt, Shift, or Command.";
const std::string kEscapeReserved = "Escape is reserved for cancelling dictation. Choose another key.";

TEST_F(ShortcutPluginTest, ValidateAppliesTheRulesThenAvailability) {
  struct Case {
    std::string text;
    bool available;
    nlohmann::json answer;
  };
  const std::string format_tail =
      "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
  const std::vector<Case> cases = {
      {"Escape", true, rejected(kNoModifier)},
      {"Ctrl+Esc", true, rejected(kEscapeReserved)},
      {"K", true, rejected(kNoModifier)},
      {"Ctrl+Shift", true, rejected("Invalid dictation shortcut: Invalid hotkey format: \"Ctrl+Shift" + format_tail)},
      {"K+Ctrl", true, rejected("Invalid dictation shortcut: Invalid hotkey format: \"K+Ctrl" + format_tail)},
      {"Ctrl++K", true, rejected("Invalid dictation shortcut: Found empty token while parsing hotkey: Ctrl++K")},
      {"CmdOrCtrl+Shift+Space", true, kNull},
      {"K", false, rejected(kNoModifier)},
      {"Control+K", false, rejected(std::string(kUnavailable))},
  };
  for (const auto& c : cases) {
    available = c.available;
    EXPECT_EQ(call("validate", {{"shortcut", c.text}}), c.answer) << c.text;
  }
  const auto empty = call("validate", {{"shortcut", ""}});
  EXPECT_TRUE(empty["error"].get<std::string>().starts_with("Invalid dictation shortcut: Couldn't recognize \"\""))
      << empty.dump();
  EXPECT_EQ(call("validate", {{"shortcut", nullptr}}),
            rejected("invalid args `shortcut` for command `validate`: invalid type: null, expected a string"));
  EXPECT_TRUE(service->take_log().empty());
}

TEST_F(ShortcutPluginTest, ConfigureAndSetActiveRegisterInOrderAndRemoveInReverse) {
  EXPECT_EQ(configure("Ctrl+Shift+Space"), kNull);
  EXPECT_EQ(configure("Ctrl+Shift+Space"), kNull);
  EXPECT_EQ(service->take_log(),
            (std::vector<std::string>{"+Control+Shift+Space", "-Control+Shift+Space", "+Control+Shift+Space"}));

  EXPECT_EQ(set_active(true), kNull);
  EXPECT_EQ(set_active(true), kNull);
  EXPECT_EQ(service->take_log(), (std::vector<std::string>{"+Escape", "+Control+Shift+Escape"}));
  EXPECT_EQ(set_active(false), kNull);
  EXPECT_EQ(service->take_log(), (std::vector<std::string>{"-Control+Shift+Escape", "-Escape"}));

  EXPECT_EQ(set_active(true), kNull);
  EXPECT_EQ(call("configure"), kNull);  // an absent member counts as null
  EXPECT_EQ(service->take_log(),
            (std::vector<std::string>{"+Escape", "+Control+Shift+Escape", "-Control+Shift+Escape", "-Escape",
                                      "-Control+Shift+Space"}));
  EXPECT_TRUE(service->registered().empty());

  EXPECT_EQ(set_active(true), kNull);
  EXPECT_EQ(service->take_log(), std::vector<std::string>{"+Escape"});
  EXPECT_EQ(configure(nullptr), kNull);
  EXPECT_EQ(service->take_log(), std::vector<std::string>{"-Escape"});
}

TEST_F(ShortcutPluginTest, ServiceRefusalsLeaveTheirEntriesListed) {
  service->refuse_register.insert("Control+Alt+KeyK");
  EXPECT_EQ(configure("Control+Alt+K"),
            rejected("Could not register dictation shortcut. It may be used by another app: grabbed: Control+Alt+KeyK"));
  EXPECT_EQ(set_active(true), kNull);  // no dictation shortcut: Escape alone
  EXPECT_EQ(service->registered(), std::vector<std::string>{"Escape"});
  service->take_log();

  // A failing unregister keeps the entry listed: the next removal tries it again.
  service->refuse_unregister.insert("Escape");
  EXPECT_EQ(set_active(false), rejected("stuck: Escape"));
  EXPECT_EQ(configure(nullptr), rejected("stuck: Escape"));
  service->refuse_unregister.clear();
  EXPECT_EQ(configure(nullptr), kNull);
  EXPECT_EQ(service->take_log(), (std::vector<std::string>{"-Escape", "-Escape", "-Escape"}));

  // A refused Escape candidate answers the service's text; the one before it stays.
  EXPECT_EQ(configure("Alt+Space"), kNull);
  service->refuse_register.insert("Alt+Escape");
  EXPECT_EQ(set_active(true), rejected("grabbed: Alt+Escape"));
  EXPECT_EQ(service->registered(), (std::vector<std::string>{"Alt+Space", "Escape"}));
}

TEST_F(ShortcutPluginTest, WithoutTheServiceOnlyTheFlagIsRecorded) {
  available = false;
  EXPECT_EQ(configure(nullptr), kNull);
  EXPECT_EQ(configure("Control+K"), rejected(std::string(kUnavailable)));
  EXPECT_EQ(configure("K"), rejected(kNoModifier));
  EXPECT_EQ(set_active(true), kNull);
  EXPECT_TRUE(app.handle().state<GlobalState>().dictation_active->load());
  EXPECT_EQ(configure(nullptr), kNull);
  EXPECT_FALSE(app.handle().state<GlobalState>().dictation_active->load());

  // Something recorded while the service disappears: configure with null cannot clear it.
  available = true;
  EXPECT_EQ(configure("Control+K"), kNull);
  available = false;
  EXPECT_EQ(configure(nullptr), rejected(std::string(kUnavailable)));
}

TEST_F(ShortcutPluginTest, EscapeCancelsOnlyWhileActive) {
  // Delivery goes through the real send path; a window would receive it. Here the flag is the
  // observable: a cancel handler is registered only while armed, and disarming clears the flag first.
  EXPECT_EQ(configure("Ctrl+Shift+Space"), kNull);
  EXPECT_EQ(set_active(true), kNull);
  EXPECT_TRUE(service->deliver(app.handle(), "Escape", ShortcutState::pressed));
  EXPECT_EQ(set_active(false), kNull);
  EXPECT_FALSE(service->deliver(app.handle(), "Escape", ShortcutState::pressed));
  EXPECT_FALSE(app.handle().state<GlobalState>().dictation_active->load());
}

TEST_F(ShortcutPluginTest, NativeHotkeyPathReadsItsArgumentsThenRefuses) {
  EXPECT_EQ(call("register_hotkey", {{"hotkey", {{"key", 7}, {"modifiers", {"fn"}}}}, {"options", nlohmann::json::object()}}),
            rejected("not supported on this platform"));
  EXPECT_EQ(call("register_hotkey", {{"hotkey", nlohmann::json::array()}, {"options", nlohmann::json::object()}}),
            rejected("invalid args `hotkey` for command `register_hotkey`: invalid length 0, expected struct HotKey "
                     "with 2 elements"));
  EXPECT_EQ(call("register_hotkey", {{"hotkey", {{"modifiers", {"shift"}}}}, {"options", {false, false, 0, 1}}}),
            rejected("invalid args `options` for command `register_hotkey`: invalid length 4, expected fewer "
                     "elements in array"));
  EXPECT_EQ(call("unregister_hotkey"), kNull);
}

}  // namespace
