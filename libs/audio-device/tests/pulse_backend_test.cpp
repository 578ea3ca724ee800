#include <pulse/connection.hpp>
#include <test-support/pulse_server.hpp>

#include <gtest/gtest.h>

#include "audio-device/backend.hpp"

namespace audio_device {
namespace {

TEST(PulseTransport, FollowsBusPortFormFactorModuleThenName) {
  struct Case {
    const char* what;
    pulse::DeviceInfo info;
    TransportType expected;
  };
  auto with = [](std::map<std::string, std::string> props, std::string driver = "module-alsa-card.c",
                 std::string description = "Device", std::string port = "", std::optional<int> port_type = {}) {
    pulse::DeviceInfo d;
    d.properties = std::move(props);
    d.driver = std::move(driver);
    d.description = std::move(description);
    d.active_port_name = std::move(port);
    d.active_port_type = port_type;
    return d;
  };
  const Case cases[] = {
      {"bluetooth bus", with({{"device.bus", "bluetooth"}}, "module-bluez5-device.c"), TransportType::Bluetooth},
      {"usb bus", with({{"device.bus", "usb"}}), TransportType::Usb},
      {"pci bus wins over an hdmi port", with({{"device.bus", "pci"}}, "x", "HDMI", "hdmi-output-0"), TransportType::Pci},
      {"hdmi port name", with({}, "module-alsa-card.c", "Display", "hdmi-output-1"), TransportType::Hdmi},
      {"hdmi port type", with({}, "module-alsa-card.c", "Display", "out", 10), TransportType::Hdmi},
      {"internal form factor", with({{"device.form_factor", "internal"}}), TransportType::BuiltIn},
      {"null sink", with({}, "module-null-sink.c"), TransportType::Virtual},
      {"pipe source", with({}, "module-pipe-source.c"), TransportType::Virtual},
      {"remap sink", with({}, "module-remap-sink.c"), TransportType::Virtual},
      {"name fallback", with({}, "module-alsa-card.c", "Realtek speakers"), TransportType::BuiltIn},
      {"nothing known", with({}, "module-alsa-card.c", "Speakers"), TransportType::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_from_pulse(c.info), c.expected) << c.what;
}

TEST(PulseDeviceBackend, ListsDevicesDefaultsAndSwitchesTheDefault) {
  test_support::PulseServer server;
  server.add_null_sink("second", "Second");
  server.add_pipe_source("mic", "Pipe_Mic");
  server.set_default_source("mic");
  auto backend = pulse_device_backend();
  auto devices = backend->list_audio_devices();
  ASSERT_TRUE(devices) << devices.error().to_string();
  ASSERT_EQ(devices->size(), 3u);  // two outputs and the pipe source; monitors are left out
  EXPECT_EQ(json::to_text((*devices)[0]),
            R"({"id":"speakers","name":"Speakers","direction":"Output","transport_type":"Virtual","is_default":true,"volume":1.0,"is_muted":false})");
  EXPECT_EQ(json::to_text((*devices)[2]),
            R"({"id":"mic","name":"Pipe_Mic","direction":"Input","transport_type":"Virtual","is_default":true})");
  EXPECT_EQ((*backend->default_input_device())->id.value, "mic");
  ASSERT_TRUE(backend->set_default_device(DeviceId{"second"}));
  EXPECT_EQ((*backend->default_output_device())->id.value, "second");
  auto unknown = backend->set_default_device(DeviceId{"nope"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Failed to set default device: Failed to set default endpoint: No such entity");
  // A monitor is not a microphone, even as the default source.
  server.set_default_source("speakers.monitor");
  EXPECT_FALSE(*backend->default_input_device());
}

TEST(PulseDeviceBackend, NoServerIsAnAudioSystemError) {
  test_support::TempDir dir;
  test_support::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
  auto devices = pulse_device_backend()->list_audio_devices();
  ASSERT_FALSE(devices);
  // The mark that no sound server runs, which the page turns into its one sentence.
  EXPECT_EQ(devices.error().to_string(), "Audio system error: Audio server connection failed: sound_server_not_running");
}

}  // namespace
}  // namespace audio_device
