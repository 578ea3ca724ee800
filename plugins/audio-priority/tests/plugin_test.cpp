#include <audio-priority-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <fstream>

namespace {

using namespace plugin_testing;
using audio_device::AudioDevice;
using audio_device::AudioDeviceError;
using audio_device::AudioDirection;
using audio_device::TransportType;
using nlohmann::json;

struct FakeBackend final : audio_device::DeviceBackend {
  std::vector<AudioDevice> devices;
  std::vector<std::string> set_calls;
  std::expected<std::vector<AudioDevice>, AudioDeviceError> list_audio_devices() override { return devices; }
  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_input_device() override { return std::nullopt; }
  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_output_device() override { return std::nullopt; }
  std::expected<void, AudioDeviceError> set_default_device(const audio_device::DeviceId& id) override {
    set_calls.push_back(id.value);
    if (id.value == "nope") {
      return std::unexpected(AudioDeviceError(AudioDeviceError::Kind::SetDefaultFailed,
                                              "Failed to set default endpoint: No such entity"));
    }
    return {};
  }
};

TEST(AudioPriorityPlugin, CommandsListSwitchAndKeepOrders) {
  TempHome home;
  auto backend = std::make_shared<FakeBackend>();
  backend->devices = {{{"spk"}, "Speakers", AudioDirection::Output, TransportType::Virtual, true, 0.5f, false},
                      {{"mic"}, "Mic", AudioDirection::Input, TransportType::Usb, false, {}, {}}};
  auto plugin = audio_priority_plugin::init_audio_priority_plugin(backend);
  PluginTestApp app({plugin});
  EXPECT_EQ(app.call(plugin, "list_input_devices"),
            resolved(json::parse(R"([{"id":"mic","name":"Mic","direction":"Input","transport_type":"Usb","is_default":false}])")));
  EXPECT_EQ(app.call(plugin, "list_output_devices"),
            resolved(json::parse(R"([{"id":"spk","name":"Speakers","direction":"Output","transport_type":"Virtual","is_default":true,"volume":0.5,"is_muted":false}])")));
  EXPECT_EQ(app.call(plugin, "set_default_output_device", {{"deviceId", "mic"}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "set_default_input_device", {{"deviceId", "nope"}}),
            rejected("Failed to set default device: Failed to set default endpoint: No such entity"));
  EXPECT_EQ(backend->set_calls, (std::vector<std::string>{"mic", "nope"}));

  const auto file = home.data() / "brevanto" / "audio.json";
  EXPECT_EQ(app.call(plugin, "get_output_priorities"), resolved(json::array()));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(app.call(plugin, "save_input_priorities", {{"priorities", {"A", "B", "C", "D"}}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "save_input_priorities", {{"priorities", {"C", "A"}}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "get_input_priorities"), resolved({"C", "B", "A", "D"}));
  EXPECT_EQ(app.call(plugin, "get_output_priorities"), resolved(json::array()));
  EXPECT_EQ(app.call(plugin, "save_output_priorities"),
            rejected("invalid args `priorities` for command `save_output_priorities`: command save_output_priorities "
                     "missing required key priorities"));

  std::ofstream(file) << "{broken";
  const auto parse_error = app.call(plugin, "get_input_priorities");
  ASSERT_EQ(parse_error["type"], "reject");
  EXPECT_TRUE(parse_error["error"].get<std::string>().starts_with("state: parse: "));
  EXPECT_EQ(app.call(plugin, "save_output_priorities", {{"priorities", {"X"}}})["type"], "reject");
  EXPECT_EQ(app.call(plugin, "list_input_devices")["type"], "resolve");
}

TEST(AudioPriorityPlugin, OnlyTheMainWindowIsGranted) {
  host::PermissionTables tables;
  audio_priority_plugin::grant_main_window(tables);
  EXPECT_EQ(tables.declared["audio-priority"].size(), 16u);
  EXPECT_TRUE(host::is_allowed(tables, "main", "audio-priority", "set_default_input_device"));
  EXPECT_TRUE(host::is_allowed(tables, "main", "audio-priority", "save_output_priorities"));
  EXPECT_FALSE(host::is_allowed(tables, "composer", "audio-priority", "set_default_output_device"));
  EXPECT_FALSE(host::is_allowed(tables, "composer", "audio-priority", "list_input_devices"));
}

}  // namespace
