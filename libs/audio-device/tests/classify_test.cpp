// Device classification by name and transport, and the Bluetooth microphone replacement.
#include <gtest/gtest.h>

#include "audio-device/classify.hpp"

namespace audio_device {
namespace {

AudioDevice device(std::string id, std::string name, AudioDirection direction, TransportType transport) {
  return AudioDevice{DeviceId{std::move(id)}, std::move(name), direction, transport};
}

TEST(DeviceClassification, HeadphoneOutputsAndLoopbackNames) {
  using enum TransportType;
  struct Case {
    const char* name;
    AudioDirection direction;
    TransportType transport;
    bool headphone;
  };
  for (const auto& c : std::vector<Case>{
           {"Headphones (Realtek Audio)", AudioDirection::Output, Pci, true},
           {"Headphones (Realtek Audio)", AudioDirection::Input, Pci, false},
           {"Soundcore Life Q30", AudioDirection::Output, Bluetooth, true},
           {"JBL Flip 5", AudioDirection::Output, Bluetooth, false},
           {"Living Room Sonos", AudioDirection::Output, Bluetooth, false},
           {"Bose SoundLink Micro", AudioDirection::Output, Bluetooth, false},
           {"Speakers (USB Audio)", AudioDirection::Output, Usb, false},
           {"USB Headset", AudioDirection::Output, Usb, true},
           {"AIRPODS PRO", AudioDirection::Output, Unknown, true},
       }) {
    EXPECT_EQ(is_headphone_output(device("x", c.name, c.direction, c.transport)), c.headphone) << c.name;
  }
  for (auto [name, loopback] : std::vector<std::pair<const char*, bool>>{{"Line In (High Definition Audio)", true},
                                                                       {"Mic in at front panel", false},
                                                                       {"Monitor of Built-in Audio", true},
                                                                       {"STEREO MIX", true},
                                                                       {"Microphone Array", false}}) {
    EXPECT_EQ(is_loopback_input_name(name), loopback) << name;
  }
  EXPECT_TRUE(is_speaker_name("Boombox 3"));
}

class ListedDevices : public DeviceBackend {
 public:
  std::optional<AudioDevice> default_input;
  std::vector<AudioDevice> devices;
  std::expected<std::vector<AudioDevice>, AudioDeviceError> list_audio_devices() override { return devices; }
  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_input_device() override { return default_input; }
  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_output_device() override {
    return std::unexpected(AudioDeviceError(AudioDeviceError::Kind::DefaultDeviceFailed, "no server"));
  }
  std::expected<void, AudioDeviceError> set_default_device(const DeviceId&) override { return {}; }
};

TEST(BluetoothMicReplacement, PrefersBuiltInMicrophonesAndSkipsLoopbackAndVirtualInputs) {
  using enum TransportType;
  const auto in = AudioDirection::Input;
  const auto headset = device("bt", "WH-1000XM4 Hands-Free", in, Bluetooth);
  ListedDevices backend;
  backend.default_input = headset;
  backend.devices = {headset, device("mix", "Stereo Mix (Realtek Audio)", in, Pci),
                     device("usb", "USB Microphone", in, Usb), device("array", "Microphone Array (Realtek Audio)", in, BuiltIn),
                     device("array2", "Internal mic", in, BuiltIn)};
  EXPECT_EQ(bluetooth_mic_replacement(backend)->id.value, "array");  // rank 0 with "mic", first listed

  backend.devices = {headset, device("v", "Virtual Cable", in, Virtual)};
  EXPECT_FALSE(bluetooth_mic_replacement(backend));

  backend.default_input = device("usb", "USB Microphone", in, Usb);  // not Bluetooth: nothing to replace
  backend.devices = {device("array", "Microphone Array", in, BuiltIn)};
  EXPECT_FALSE(bluetooth_mic_replacement(backend));
  EXPECT_FALSE(default_headphone_output(backend));  // the output cannot be read
  EXPECT_FALSE(bluetooth_handoff_active());
}

}  // namespace
}  // namespace audio_device
