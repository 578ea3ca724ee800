#include "audio-device/device.hpp"

#include "audio-device/classify.hpp"

#include <algorithm>
#include <unicode/unistr.h>

namespace audio_device {

std::string AudioDeviceError::to_string() const {
  switch (kind_) {
    case Kind::NotFound: return "Device not found: " + detail_;
    case Kind::EnumerationFailed: return "Failed to enumerate devices: " + detail_;
    case Kind::DefaultDeviceFailed: return "Failed to get default device: " + detail_;
    case Kind::SetDefaultFailed: return "Failed to set default device: " + detail_;
    case Kind::PlatformNotSupported: return "Platform not supported: " + detail_;
    case Kind::AudioSystem: return "Audio system error: " + detail_;
  }
  return detail_;
}

std::string_view direction_name(AudioDirection direction) {
  return direction == AudioDirection::Input ? "Input" : "Output";
}

std::string_view transport_name(TransportType transport) {
  switch (transport) {
    case TransportType::BuiltIn: return "BuiltIn";
    case TransportType::Usb: return "Usb";
    case TransportType::Bluetooth: return "Bluetooth";
    case TransportType::Hdmi: return "Hdmi";
    case TransportType::Pci: return "Pci";
    case TransportType::Virtual: return "Virtual";
    case TransportType::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::optional<TransportType> transport_from_bus_id(std::string_view device_path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  const auto at = device_path.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  auto bus = device_path.substr(at + kPrefix.size());
  bus = bus.substr(0, bus.find('#'));
  if (bus.empty()) return std::nullopt;
  std::string lower(bus);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower.starts_with("bth")) return TransportType::Bluetooth;
  if (lower == "usb") return TransportType::Usb;
  if (lower == "pci") return TransportType::Pci;
  if (lower == "swd" || lower == "root") return TransportType::Virtual;
  if (lower == "hdaudio" || lower == "intelaudio") return TransportType::BuiltIn;
  return std::nullopt;
}

TransportType transport_from_name(std::string_view name) {
  const auto lower = lowercase_name(name);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("bluetooth") || has("hands-free")) return TransportType::Bluetooth;
  if (has("usb")) return TransportType::Usb;
  if (has("hdmi") || has("displayport")) return TransportType::Hdmi;
  if (has("realtek") || has("high definition")) return TransportType::BuiltIn;
  return TransportType::Unknown;
}

}  // namespace audio_device
