#pragma once
// Opening capture sources and streams: the microphone and system-audio chunk readers over their devices,
// and the joined open (microphone first, 50 ms later system audio; a failure of the second releases the
// first). Every open blocks its caller while the devices start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio-actual/capture_stream.hpp"
#include "audio-actual/input_device.hpp"
#include "audio-actual/raw_tap.hpp"
#include "audio-actual/speaker.hpp"

namespace audio_actual {

// Where the devices come from: the input layer and a maker of loopback platforms.
struct CaptureDevices {
  std::shared_ptr<InputHost> inputs;
  std::function<std::unique_ptr<LoopbackPlatform>()> loopback;
  // The device list the raw tap's capture header reads (the PulseAudio one when empty).
  InputDeviceList device_list = nullptr;
  // What a raw tap does with each finished segment (the FLAC conversion when empty).
  SegmentFinished on_segment_finished = nullptr;
};

// A raw-tap track for `dir`, or nothing without a directory or when its writer cannot start (ERROR
// "raw_audio_writer_spawn_failed").
std::optional<RawTapTrack> start_raw_track(const CaptureDevices& devices, const std::optional<std::filesystem::path>& dir,
                                           RawTrack track);

std::expected<std::unique_ptr<ChunkSource>, CaptureError> start_mic_source(const CaptureDevices& devices,
                                                                           std::uint32_t sample_rate,
                                                                           std::size_t chunk_len,
                                                                           const std::optional<std::string>& device,
                                                                           std::optional<RawTapTrack> tap = std::nullopt);
std::expected<std::unique_ptr<ChunkSource>, CaptureError> start_speaker_source(const CaptureDevices& devices,
                                                                               std::uint32_t sample_rate,
                                                                               std::size_t chunk_len,
                                                                               std::optional<RawTapTrack> tap = std::nullopt);

struct JoinedCaptureParams {
  std::optional<std::string> mic_device;
  std::optional<std::filesystem::path> raw_tap;
  std::uint64_t chunk_len = 0;
  std::uint32_t sample_rate = 0;
  bool echo_cancellation = false;
};

std::expected<CaptureStream, CaptureError> open_joined_capture(const CaptureDevices& devices,
                                                               JoinedCaptureParams params,
                                                               EchoPathFactory echo = default_echo_path_factory());

}  // namespace audio_actual
