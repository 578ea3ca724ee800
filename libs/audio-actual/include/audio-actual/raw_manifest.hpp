#pragma once
// The raw tap's JSON records: the manifest "recording.json" of a raw-tap directory (one entry per
// capture started on it, oldest first) and the sidecar of each segment. Both are a stored format shared
// with the uploader: two-space indented JSON, members in the declared order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <audio-device/device.hpp>
#include <json/json.hpp>

namespace audio_actual {

struct CaptureInfo {
  std::uint64_t started_unix_ms = 0;
  std::string platform;
  std::string mic_device;
  std::optional<audio_device::TransportType> mic_transport;
  std::uint32_t mic_sample_rate = 0;
  bool operator==(const CaptureInfo&) const = default;
};

constexpr auto json_schema(json::tag<CaptureInfo>) {
  return json::record<CaptureInfo>("CaptureInfo", json::field("started_unix_ms", &CaptureInfo::started_unix_ms),
                                   json::field("platform", &CaptureInfo::platform),
                                   json::field("mic_device", &CaptureInfo::mic_device),
                                   json::field("mic_transport", &CaptureInfo::mic_transport),
                                   json::field("mic_sample_rate", &CaptureInfo::mic_sample_rate));
}

struct RecordingManifest {
  std::uint32_t schema = 1;
  std::vector<CaptureInfo> captures;
};

constexpr auto json_schema(json::tag<RecordingManifest>) {
  return json::record<RecordingManifest>("RecordingManifest", json::field("schema", &RecordingManifest::schema),
                                         json::field("captures", &RecordingManifest::captures));
}

struct SegmentTiming {
  std::uint64_t blocks = 0;
  double clock_ppm = 0;
  double residual_rms_ms = 0;
  double wall_lag_ms = 0;
};

constexpr auto json_schema(json::tag<SegmentTiming>) {
  return json::record<SegmentTiming>("SegmentTiming", json::field("blocks", &SegmentTiming::blocks),
                                     json::field("clock_ppm", &SegmentTiming::clock_ppm),
                                     json::field("residual_rms_ms", &SegmentTiming::residual_rms_ms),
                                     json::field("wall_lag_ms", &SegmentTiming::wall_lag_ms));
}

struct RawSegmentInfo {
  std::string track;
  std::string file;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
  std::string sample_format = "f32";
  std::uint64_t start_unix_ms = 0;
  std::uint64_t samples = 0;
  std::uint64_t padded_samples = 0;
  std::optional<SegmentTiming> timing;
};

constexpr auto json_schema(json::tag<RawSegmentInfo>) {
  return json::record<RawSegmentInfo>(
      "RawSegmentInfo", json::field("track", &RawSegmentInfo::track), json::field("file", &RawSegmentInfo::file),
      json::field("sample_rate", &RawSegmentInfo::sample_rate), json::field("channels", &RawSegmentInfo::channels),
      json::field("sample_format", &RawSegmentInfo::sample_format),
      json::field("start_unix_ms", &RawSegmentInfo::start_unix_ms), json::field("samples", &RawSegmentInfo::samples),
      json::field("padded_samples", &RawSegmentInfo::padded_samples), json::field("timing", &RawSegmentInfo::timing));
}

// Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
std::uint64_t unix_ms_now();

// The capture header: platform "linux", the microphone's name and rate, now, and the transport of the
// first listed input device of exactly that name (none when no device matches or the list fails).
using InputDeviceList = std::function<std::optional<std::vector<audio_device::AudioDevice>>()>;
CaptureInfo capture_info_new(std::string mic_device, std::uint32_t mic_sample_rate, const InputDeviceList& devices);
InputDeviceList pulse_device_list();

// Adds `info` at the end of the manifest in `dir` (created as needed). An existing manifest that cannot
// be read or parsed is kept as "recording.json.corrupt-<ms>" (ERROR "recording_manifest_corrupt") and a
// new one started. The new file replaces the old one by a rename after an fsync.
std::expected<void, std::string> write_recording_manifest(const std::filesystem::path& dir, CaptureInfo info);

// A sidecar's text and its crash-safe write (temp file, fsync, rename).
std::string sidecar_text(const RawSegmentInfo& info);
std::expected<void, std::string> write_sidecar(const std::filesystem::path& path, const RawSegmentInfo& info);

}  // namespace audio_actual
