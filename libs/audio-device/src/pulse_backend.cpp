#include <pulse/connection.hpp>

#include <algorithm>

#include "audio-device/backend.hpp"

namespace audio_device {

namespace {

constexpr int kPortTypeHdmi = 10;  // PA_DEVICE_PORT_TYPE_HDMI

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

std::string property(const pulse::DeviceInfo& info, const std::string& key) {
  auto it = info.properties.find(key);
  return it == info.properties.end() ? std::string() : lower_ascii(it->second);
}

bool module_made(const pulse::DeviceInfo& info) {
  for (const char* prefix : {"module-null-", "module-remap-", "module-pipe-", "module-virtual-"}) {
    if (info.driver.starts_with(prefix)) return true;
  }
  return false;
}

AudioDevice record_of(const pulse::DeviceInfo& info, AudioDirection direction, const std::string& default_name) {
  AudioDevice device;
  device.id = DeviceId{info.name};
  device.name = info.description;
  device.direction = direction;
  device.transport_type = transport_from_pulse(info);
  device.is_default = !default_name.empty() && info.name == default_name;
  if (direction == AudioDirection::Output) {
    device.volume = info.volume;
    device.is_muted = info.muted;
  }
  return device;
}

std::expected<std::unique_ptr<pulse::Connection>, AudioDeviceError> connect() {
  auto connection = pulse::Connection::open("Brevanto device list");
  if (!connection) {
    return std::unexpected(
        AudioDeviceError(AudioDeviceError::Kind::AudioSystem, "Audio server connection failed: " + connection.error()));
  }
  return std::move(*connection);
}

class PulseDeviceBackend final : public DeviceBackend {
 public:
  std::expected<std::vector<AudioDevice>, AudioDeviceError> list_audio_devices() override {
    auto pulse = connect();
    if (!pulse) return std::unexpected(pulse.error());
    const auto server = (*pulse)->server_info();  // without it there are no default flags
    auto sinks = (*pulse)->sinks();
    if (!sinks) return std::unexpected(enumeration_failed(sinks.error()));
    auto sources = (*pulse)->sources();
    if (!sources) return std::unexpected(enumeration_failed(sources.error()));
    std::vector<AudioDevice> devices;
    for (const auto& sink : *sinks) {
      devices.push_back(record_of(sink, AudioDirection::Output, server ? server->default_sink : ""));
    }
    for (const auto& source : *sources) {
      if (source.is_monitor) continue;
      devices.push_back(record_of(source, AudioDirection::Input, server ? server->default_source : ""));
    }
    return devices;
  }

  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_input_device() override {
    return default_of(AudioDirection::Input);
  }
  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_output_device() override {
    return default_of(AudioDirection::Output);
  }

  std::expected<void, AudioDeviceError> set_default_device(const DeviceId& id) override {
    auto pulse = connect();
    if (!pulse) return std::unexpected(pulse.error());
    auto failed = [](const std::string& text) {
      return std::unexpected(AudioDeviceError(AudioDeviceError::Kind::SetDefaultFailed,
                                              "Failed to set default endpoint: " + text));
    };
    auto sinks = (*pulse)->sinks();
    if (!sinks) return failed(sinks.error());
    if (std::any_of(sinks->begin(), sinks->end(), [&](const auto& s) { return s.name == id.value; })) {
      auto set = (*pulse)->set_default_sink(id.value);
      if (!set) return failed(set.error());
      return {};
    }
    auto sources = (*pulse)->sources();
    if (!sources) return failed(sources.error());
    if (std::any_of(sources->begin(), sources->end(),
                    [&](const auto& s) { return s.name == id.value && !s.is_monitor; })) {
      auto set = (*pulse)->set_default_source(id.value);
      if (!set) return failed(set.error());
      return {};
    }
    return failed("No such entity");
  }

 private:
  static AudioDeviceError enumeration_failed(const std::string& text) {
    return AudioDeviceError(AudioDeviceError::Kind::EnumerationFailed, "Failed to enumerate endpoints: " + text);
  }

  std::expected<std::optional<AudioDevice>, AudioDeviceError> default_of(AudioDirection direction) {
    auto pulse = connect();
    if (!pulse) return std::unexpected(pulse.error());
    auto server = (*pulse)->server_info();
    if (!server) return std::optional<AudioDevice>();
    const bool output = direction == AudioDirection::Output;
    const std::string& name = output ? server->default_sink : server->default_source;
    if (name.empty()) return std::optional<AudioDevice>();
    auto list = output ? (*pulse)->sinks() : (*pulse)->sources();
    if (!list) return std::unexpected(enumeration_failed(list.error()));
    for (const auto& info : *list) {
      // A monitor as the default source is no microphone.
      if (info.name == name && !info.is_monitor) return std::optional<AudioDevice>(record_of(info, direction, name));
    }
    return std::optional<AudioDevice>();
  }
};

}  // namespace

TransportType transport_from_pulse(const pulse::DeviceInfo& info) {
  const auto bus = property(info, "device.bus");
  if (bus == "bluetooth") return TransportType::Bluetooth;
  if (bus == "usb") return TransportType::Usb;
  if (bus == "pci") return TransportType::Pci;
  const auto port = lower_ascii(info.active_port_name);
  if (info.active_port_type == kPortTypeHdmi || port.find("hdmi") != std::string::npos ||
      port.find("displayport") != std::string::npos) {
    return TransportType::Hdmi;
  }
  if (property(info, "device.form_factor") == "internal") return TransportType::BuiltIn;
  if (module_made(info)) return TransportType::Virtual;
  return transport_from_name(info.description);
}

std::shared_ptr<DeviceBackend> pulse_device_backend() { return std::make_shared<PulseDeviceBackend>(); }

}  // namespace audio_device
