#include "audio-actual/capture_open.hpp"

#include <chrono>

#include <async/clock.hpp>

#include <base/log.hpp>

#include "audio-actual/capture_pump.hpp"
#include "audio-actual/mic.hpp"
#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/thread_channel.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

// A device (kept alive for as long as its reader) and the chunk reader over its ring.
template <class Device>
class DeviceChunkSource final : public ChunkSource {
 public:
  DeviceChunkSource(std::shared_ptr<Device> device, ResampledStream reader)
      : device_(std::move(device)), reader_(std::move(reader)) {}

  async::Task<std::optional<Result>> next() override { return reader_.next(); }
  std::shared_ptr<RunPool> chunk_buffers() const override { return reader_.chunk_buffers(); }

 private:
  std::shared_ptr<Device> device_;  // released after the reader
  ResampledStream reader_;
};

template <class Device>
std::unique_ptr<ChunkSource> make_source(std::shared_ptr<Device> device, ResampledStream reader) {
  return std::make_unique<DeviceChunkSource<Device>>(std::move(device), std::move(reader));
}

// A blocking pause measured on async::Clock.
void pause_for(async::Duration d) {
  auto [keep, wait] = ThreadChannel<Stop>::make();
  (void)wait.recv_until(async::Clock::global().now() + d);
}

// The chunk reader of a tapped device: its pump takes the device over and the reader reads its queue.
std::optional<std::unique_ptr<ChunkSource>> pumped_source(PumpSource source, RawTapTrack tap, const char* name,
                                                          std::uint32_t sample_rate, std::size_t chunk_len) {
  auto pump = capture_pump_start(std::move(source), std::move(tap), name);
  if (!pump) return std::nullopt;
  auto reader = ResampledStream::create(channel_source(std::move(pump->runs), std::move(pump->demand), std::move(pump->pool)), pump->rate,
                                        sample_rate, chunk_len);
  if (!reader) return std::nullopt;
  return make_source(std::move(pump->reader_gone), std::move(*reader));
}

void write_capture_header(const CaptureDevices& devices, const MicInput& input, const RawTapTrack& tap) {
  auto info = capture_info_new(mic_device_name(input), input.config.sample_rate,
                               devices.device_list ? devices.device_list : pulse_device_list());
  if (auto written = write_recording_manifest(tap.directory(), std::move(info)); !written) {
    base::log::warn("audio_actual::capture", "recording_manifest_write_failed", {{"error", written.error()}});
  }
}

}  // namespace

std::optional<RawTapTrack> start_raw_track(const CaptureDevices& devices, const std::optional<std::filesystem::path>& dir,
                                           RawTrack track) {
  if (!dir) return std::nullopt;
  auto tap = raw_tap_spawn(*dir, track, devices.on_segment_finished);
  if (tap) return std::move(*tap);
  base::log::error("audio_actual::capture", "raw_audio_writer_spawn_failed",
                   {{"track", std::string(raw_track_name(track))}, {"error", tap.error()}});
  return std::nullopt;
}

std::expected<std::unique_ptr<ChunkSource>, CaptureError> start_mic_source(const CaptureDevices& devices,
                                                                           std::uint32_t sample_rate,
                                                                           std::size_t chunk_len,
                                                                           const std::optional<std::string>& device,
                                                                           std::optional<RawTapTrack> tap) {
  auto input = mic_capture_init(devices.inputs, device);
  if (!input && input.error().kind() == CaptureError::Kind::NoSoundServer) return std::unexpected(input.error());
  if (!input) return std::unexpected(CaptureError(CaptureError::Kind::MicOpenFailed));
  if (tap) write_capture_header(devices, *input, *tap);
  auto started = mic_capture_start(*input);
  if (!started) return std::unexpected(started.error());
  auto stream = std::make_shared<MicStream>(std::move(*started));
  const auto device_rate = stream->sample_rate();
  if (tap) {
    auto source = pumped_source(PumpSource{std::move(stream->ring()), [device_rate] { return device_rate; }, stream},
                                std::move(*tap), "mic", sample_rate, chunk_len);
    if (!source) return std::unexpected(CaptureError(CaptureError::Kind::MicStreamSetupFailed));
    return std::move(*source);
  }
  auto reader = ResampledStream::create(fixed_rate_ring_source(std::move(stream->ring()), device_rate), device_rate,
                                        sample_rate, chunk_len);
  if (!reader) return std::unexpected(CaptureError(CaptureError::Kind::MicStreamSetupFailed));
  return make_source(std::move(stream), std::move(*reader));
}

std::expected<std::unique_ptr<ChunkSource>, CaptureError> start_speaker_source(const CaptureDevices& devices,
                                                                               std::uint32_t sample_rate,
                                                                               std::size_t chunk_len,
                                                                               std::optional<RawTapTrack> tap) {
  auto started = devices.loopback ? loopback_start(devices.loopback()) : loopback_start();
  if (!started) return std::unexpected(speaker_init_failed(started.error().message));
  auto stream = std::make_shared<SpeakerStream>(std::move(*started));
  auto rate = stream->sample_rate();
  if (tap) {
    auto source = pumped_source(PumpSource{std::move(stream->ring()), [rate] { return rate->load(); }, stream},
                                std::move(*tap), "system", sample_rate, chunk_len);
    if (!source) return std::unexpected(CaptureError(CaptureError::Kind::SpeakerStreamSetupFailed));
    return std::move(*source);
  }
  auto reader = ResampledStream::create(shared_rate_ring_source(std::move(stream->ring()), rate), rate->load(),
                                        sample_rate, chunk_len);
  if (!reader) return std::unexpected(CaptureError(CaptureError::Kind::SpeakerStreamSetupFailed));
  return make_source(std::move(stream), std::move(*reader));
}

std::expected<CaptureStream, CaptureError> open_joined_capture(const CaptureDevices& devices,
                                                               JoinedCaptureParams params, EchoPathFactory echo) {
  auto mic_tap = start_raw_track(devices, params.raw_tap, RawTrack::Mic);
  auto mic = start_mic_source(devices, params.sample_rate, params.chunk_len, params.mic_device, std::move(mic_tap));
  if (!mic) return std::unexpected(mic.error());
  pause_for(50ms);
  auto system_tap = start_raw_track(devices, params.raw_tap, RawTrack::System);
  auto system = start_speaker_source(devices, params.sample_rate, params.chunk_len, std::move(system_tap));
  if (!system) return std::unexpected(system.error());  // releases the microphone
  return spawn_joined_capture_stream(params.sample_rate, std::move(*mic), std::move(*system),
                                     params.echo_cancellation, std::move(echo));
}

}  // namespace audio_actual
