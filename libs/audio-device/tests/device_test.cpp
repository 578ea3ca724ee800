#include "audio-device/device.hpp"

#include <gtest/gtest.h>

namespace audio_device {
namespace {

TEST(AudioDeviceJson, WritesDeclaredKeysAndLeavesOutAbsentVolumeAndMute) {
  AudioDevice input{{"alsa_input.usb-mic"}, "USB Mic", AudioDirection::Input, TransportType::Usb, true, {}, {}};
  EXPECT_EQ(json::to_text(input),
            R"({"id":"alsa_input.usb-mic","name":"USB Mic","direction":"Input","transport_type":"Usb","is_default":true})");
  AudioDevice output{{"spk"}, "Speakers", AudioDirection::Output, TransportType::BuiltIn, false, 0.0f, false};
  EXPECT_EQ(json::to_text(output),
            R"({"id":"spk","name":"Speakers","direction":"Output","transport_type":"BuiltIn","is_default":false,"volume":0.0,"is_muted":false})");
  output.volume = 0.7f;  // the single-precision value in its shortest form
  EXPECT_NE(json::to_text(output).find(R"("volume":0.7,)"), std::string::npos);
}

TEST(AudioDeviceJson, TransportReaderTakesOnlyTheExactNames) {
  EXPECT_EQ(*json::from_text<TransportType>(R"("Usb")"), TransportType::Usb);
  for (const char* bad : {R"("USB")", R"("usb")", R"("Wifi")"}) {
    auto read = json::from_text<TransportType>(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_NE(read.error().to_string().find("unknown variant"), std::string::npos);
  }
}

TEST(AudioDeviceError, PrefixesTheDetail) {
  using K = AudioDeviceError::Kind;
  EXPECT_EQ(AudioDeviceError(K::EnumerationFailed, "x").to_string(), "Failed to enumerate devices: x");
  EXPECT_EQ(AudioDeviceError(K::SetDefaultFailed, "x").to_string(), "Failed to set default device: x");
  EXPECT_EQ(AudioDeviceError(K::DefaultDeviceFailed, "x").to_string(), "Failed to get default device: x");
  EXPECT_EQ(AudioDeviceError(K::AudioSystem, "x").to_string(), "Audio system error: x");
  EXPECT_EQ(AudioDeviceError(K::NotFound, "x").to_string(), "Device not found: x");
  EXPECT_EQ(AudioDeviceError(K::PlatformNotSupported, "x").to_string(), "Platform not supported: x");
}

TEST(TransportRules, BusRule) {
  const std::pair<const char*, std::optional<TransportType>> cases[] = {
      {R"(\\?\USB#VID_1)", TransportType::Usb},
      {R"(\\?\pci#x)", TransportType::Pci},
      {R"(\\?\SWD#MMDEVAPI)", TransportType::Virtual},
      {R"(\\?\Root#x)", TransportType::Virtual},
      {R"(\\?\HDAUDIO#FUNC_01)", TransportType::BuiltIn},
      {R"(\\?\IntelAudio#x)", TransportType::BuiltIn},
      {R"(\\?\BTHENUM#x)", TransportType::Bluetooth},
      {R"(\\?\BTHHFENUM#x)", TransportType::Bluetooth},
      {R"(\\?\USBAUDIO#x)", std::nullopt},
      {R"(\\?\ACPI#x)", std::nullopt},
      {R"(\\?\#x)", std::nullopt},
      {R"(USB#x)", std::nullopt},
      {R"({0.0.1}\\?\usb)", TransportType::Usb},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(transport_from_bus_id(path), expected) << path;
}

TEST(TransportRules, NameRule) {
  const std::pair<const char*, TransportType> cases[] = {
      {"USB Headset (HDMI out)", TransportType::Usb},
      {"Headset Hands-Free AG Audio", TransportType::Bluetooth},
      {"BLUETOOTH speaker", TransportType::Bluetooth},
      {"LG DisplayPort monitor", TransportType::Hdmi},
      {"High Definition Audio Device", TransportType::BuiltIn},
      {"Realtek Audio", TransportType::BuiltIn},
      {"Studio Monitors", TransportType::Unknown},
      {"ÜSB Ünknown", TransportType::Unknown},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(transport_from_name(name), expected) << name;
}

}  // namespace
}  // namespace audio_device
