#pragma once
// How the system speaks about audio devices: the record, its id, direction and transport type, the
// device layer's error, the JSON form the front end receives, and the two pure transport rules.
#include <optional>
#include <string>
#include <string_view>

#include <json/json.hpp>

namespace audio_device {

// The audio server's own identifier of a device, unchanged. Equal ids (byte for byte) are the same
// device; names are not unique.
struct DeviceId {
  std::string value;
  bool operator==(const DeviceId&) const = default;
};

enum class AudioDirection { Input, Output };

enum class TransportType { BuiltIn, Usb, Bluetooth, Hdmi, Pci, Virtual, Unknown };

inline constexpr std::string_view kTransportTypeDescription =
    " Transport type for audio devices.\n\n Used to determine device type and priority.";

struct AudioDevice {
  DeviceId id;
  std::string name;
  AudioDirection direction = AudioDirection::Input;
  TransportType transport_type = TransportType::Unknown;
  bool is_default = false;
  std::optional<float> volume;   // outputs only, 0.0 to 1.0
  std::optional<bool> is_muted;  // outputs only
  bool operator==(const AudioDevice&) const = default;
};

class AudioDeviceError {
 public:
  enum class Kind { NotFound, EnumerationFailed, DefaultDeviceFailed, SetDefaultFailed, PlatformNotSupported, AudioSystem };

  AudioDeviceError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "Failed to enumerate devices: " + detail, and so on per kind.
  std::string to_string() const;

 private:
  Kind kind_;
  std::string detail_;
};

std::string_view direction_name(AudioDirection direction);
std::string_view transport_name(TransportType transport);

// "\\?\<bus>#..." → the bus rule; no answer when the path has no bus or an unknown one.
std::optional<TransportType> transport_from_bus_id(std::string_view device_path);
// Keywords in the lower-cased friendly name; Unknown when none matches.
TransportType transport_from_name(std::string_view name);

constexpr auto json_schema(json::tag<AudioDirection>) {
  return json::string_enum<AudioDirection>({{"Input", AudioDirection::Input}, {"Output", AudioDirection::Output}});
}

constexpr auto json_schema(json::tag<TransportType>) {
  return json::string_enum<TransportType>({{"BuiltIn", TransportType::BuiltIn},
                                           {"Usb", TransportType::Usb},
                                           {"Bluetooth", TransportType::Bluetooth},
                                           {"Hdmi", TransportType::Hdmi},
                                           {"Pci", TransportType::Pci},
                                           {"Virtual", TransportType::Virtual},
                                           {"Unknown", TransportType::Unknown}});
}

// The JSON object of a device: snake_case keys in declared order, "volume" and "is_muted" left out
// when absent, the id as a plain string.
constexpr auto json_schema(json::tag<AudioDevice>) {
  return json::record<AudioDevice>("AudioDevice", json::field("id", &AudioDevice::id),
                                   json::field("name", &AudioDevice::name),
                                   json::field("direction", &AudioDevice::direction),
                                   json::field("transport_type", &AudioDevice::transport_type),
                                   json::field("is_default", &AudioDevice::is_default),
                                   json::field("volume", &AudioDevice::volume).skip_if_none(),
                                   json::field("is_muted", &AudioDevice::is_muted).skip_if_none());
}

}  // namespace audio_device

// The id is written and read as its bare string.
template <>
struct json::Codec<audio_device::DeviceId> {
  template <class Src>
  static bool read(Src& src, audio_device::DeviceId& out) {
    return src.read_string(out.value);
  }
  template <class Out>
  static void write(Out& out, const audio_device::DeviceId& value) {
    out.string(value.value);
  }
};
