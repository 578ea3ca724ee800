#include "audio-device/classify.hpp"

#include <array>
#include <unicode/unistr.h>

namespace audio_device {

namespace {

constexpr std::array<std::string_view, 4> kHeadphoneWords{"headphone", "headset", "earphone", "airpods"};
constexpr std::array<std::string_view, 14> kSpeakerWords{
    "speaker",    "soundbar",  "sound bar",  "soundlink", "boombox",  "homepod",  "sonos",
    "megaboom",   "wonderboom", "jbl flip", "jbl charge", "jbl clip", "jbl go",   "jbl xtreme"};
constexpr std::array<std::string_view, 9> kLoopbackWords{"line in",    "line-in",  "stereo mix", "wave out mix", "what u hear",
                                                         "loopback", "monitor of", "s/pdif", "spdif"};

template <std::size_t N>
bool contains_any(const std::string& lower, const std::array<std::string_view, N>& words) {
  for (auto word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<int> transport_rank(TransportType transport) {
  switch (transport) {
    case TransportType::BuiltIn:
    case TransportType::Pci: return 0;
    case TransportType::Usb: return 1;
    case TransportType::Hdmi: return 2;
    case TransportType::Unknown: return 3;
    case TransportType::Bluetooth:
    case TransportType::Virtual: break;
  }
  return std::nullopt;
}

}  // namespace

std::string lowercase_name(std::string_view name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower()
      .toUTF8String(lower);
  return lower;
}

bool is_headphone_output(const AudioDevice& device) {
  if (device.direction != AudioDirection::Output) return false;
  const auto lower = lowercase_name(device.name);
  if (contains_any(lower, kHeadphoneWords)) return true;
  return device.transport_type == TransportType::Bluetooth && !contains_any(lower, kSpeakerWords);
}

bool is_speaker_name(std::string_view name) { return contains_any(lowercase_name(name), kSpeakerWords); }

bool is_loopback_input_name(std::string_view name) {
  const auto lower = lowercase_name(name);
  if (lower.find("mic") != std::string::npos) return false;
  return contains_any(lower, kLoopbackWords);
}

std::optional<AudioDevice> default_headphone_output(DeviceBackend& backend) {
  auto output = backend.default_output_device();
  if (!output || !*output || !is_headphone_output(**output)) return std::nullopt;
  return **output;
}

std::optional<AudioDevice> bluetooth_mic_replacement(DeviceBackend& backend) {
  auto input = backend.default_input_device();
  if (!input || !*input) return std::nullopt;
  const auto& default_input = **input;
  if (default_input.transport_type != TransportType::Bluetooth) return std::nullopt;
  auto devices = backend.list_audio_devices();
  std::optional<AudioDevice> choice;
  std::pair<int, int> choice_key{};
  for (const auto& device : devices ? *devices : std::vector<AudioDevice>{}) {
    if (device.direction != AudioDirection::Input || device.id == default_input.id || is_loopback_input_name(device.name)) {
      continue;
    }
    const auto rank = transport_rank(device.transport_type);
    if (!rank) continue;
    const std::pair<int, int> key{*rank, lowercase_name(device.name).find("mic") != std::string::npos ? 0 : 1};
    if (!choice || key < choice_key) {
      choice = device;
      choice_key = key;
    }
  }
  return choice;
}

std::atomic<std::uint32_t>& bluetooth_handoff_count() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

bool bluetooth_handoff_active() { return bluetooth_handoff_count().load() > 0; }

}  // namespace audio_device
