#pragma once
// The device layer: which devices are active, which are the defaults, and switching the default. Every
// call asks the audio server afresh over its own short-lived connection and blocks the calling thread
// for at most a few seconds; nothing is cached.
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "audio-device/device.hpp"

namespace pulse {
struct DeviceInfo;
}

namespace audio_device {

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // Outputs, then inputs, each in the server's order; monitors of outputs are not devices.
  virtual std::expected<std::vector<AudioDevice>, AudioDeviceError> list_audio_devices() = 0;
  virtual std::expected<std::optional<AudioDevice>, AudioDeviceError> default_input_device() = 0;
  virtual std::expected<std::optional<AudioDevice>, AudioDeviceError> default_output_device() = 0;
  // Makes the output or input with this id the default of its direction.
  virtual std::expected<void, AudioDeviceError> set_default_device(const DeviceId& id) = 0;
};

// The PulseAudio (or PipeWire pulse server) device layer.
std::shared_ptr<DeviceBackend> pulse_device_backend();

// Bus property, an HDMI/DisplayPort port, the internal form factor, a module-made device, then the name.
TransportType transport_from_pulse(const pulse::DeviceInfo& info);

}  // namespace audio_device
