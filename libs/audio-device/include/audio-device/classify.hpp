#pragma once
// What a device's name and transport say about it: headphone-type outputs (echo cancellation is
// pointless there), loudspeakers, loopback inputs, and the microphone that replaces a Bluetooth
// headset's microphone as the capture input. Names are compared lowercased (full Unicode).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio-device/backend.hpp"
#include "audio-device/device.hpp"

namespace audio_device {

std::string lowercase_name(std::string_view name);

bool is_headphone_output(const AudioDevice& device);
bool is_speaker_name(std::string_view name);
// A loopback word ("stereo mix", "monitor of", ...) and no "mic".
bool is_loopback_input_name(std::string_view name);

// The default output when it is headphone-type; none otherwise or when it cannot be read.
std::optional<AudioDevice> default_headphone_output(DeviceBackend& backend);
// For a Bluetooth default input: the best other input (built-in or PCI, then USB, then HDMI, then
// unknown; a name with "mic" first within a rank; the earlier listed on a tie). None otherwise.
std::optional<AudioDevice> bluetooth_mic_replacement(DeviceBackend& backend);

// Active Bluetooth input hand-offs of the device layer. This layer runs none, so it stays 0 here.
std::atomic<std::uint32_t>& bluetooth_handoff_count();
bool bluetooth_handoff_active();

}  // namespace audio_device
