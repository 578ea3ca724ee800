#include "audio-actual/raw_manifest.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include <audio-device/backend.hpp>
#include <base/log.hpp>
#include <storage/atomic_write.hpp>

namespace audio_actual {
namespace {

constexpr const char* kTarget = "audio_actual::capture";

std::string pretty(const auto& value) { return json::to_text(value, {.pretty = true}); }

// The old manifest's text: nullopt when there is none; an error when it exists but cannot be read.
std::expected<std::optional<std::string>, std::string> read_existing(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) return std::unexpected(std::string("cannot read ") + path.string());
  return text.str();
}

void keep_aside(const std::filesystem::path& path, const std::string& why) {
  auto aside = path;
  aside += ".corrupt-" + std::to_string(unix_ms_now());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  base::log::error(kTarget, "recording_manifest_corrupt",
                   {{"error", why}, {"kept_as", ec ? std::string() : aside.string()}});
}

}  // namespace

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CaptureInfo capture_info_new(std::string mic_device, std::uint32_t mic_sample_rate, const InputDeviceList& devices) {
  CaptureInfo info;
  info.started_unix_ms = unix_ms_now();
  info.platform = "linux";
  info.mic_sample_rate = mic_sample_rate;
  if (auto list = devices ? devices() : std::nullopt) {
    for (const auto& d : *list) {
      if (d.direction == audio_device::AudioDirection::Input && d.name == mic_device) {
        info.mic_transport = d.transport_type;
        break;
      }
    }
  }
  info.mic_device = std::move(mic_device);
  return info;
}

InputDeviceList pulse_device_list() {
  return []() -> std::optional<std::vector<audio_device::AudioDevice>> {
    auto list = audio_device::pulse_device_backend()->list_audio_devices();
    if (!list) return std::nullopt;
    return std::move(*list);
  };
}

std::expected<void, std::string> write_recording_manifest(const std::filesystem::path& dir, CaptureInfo info) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  const auto path = dir / "recording.json";
  RecordingManifest manifest;
  auto old = read_existing(path);
  if (!old) {
    keep_aside(path, old.error());
  } else if (*old) {
    auto parsed = json::from_text<RecordingManifest>(**old);
    if (parsed) manifest.captures = std::move(parsed->captures);
    else keep_aside(path, parsed.error().to_string());
  }
  manifest.schema = 1;
  manifest.captures.push_back(std::move(info));
  auto written = storage::write_file_atomic(path, pretty(manifest));
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

std::string sidecar_text(const RawSegmentInfo& info) { return pretty(info); }

std::expected<void, std::string> write_sidecar(const std::filesystem::path& path, const RawSegmentInfo& info) {
  auto written = storage::write_file_atomic(path, sidecar_text(info));
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

}  // namespace audio_actual
