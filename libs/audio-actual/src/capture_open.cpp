#include "audio-actual/capture_open.hpp"

#include <chrono>

#include <async/clock.hpp>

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
  DeviceChunkSource(std::unique_ptr<Device> device, ResampledStream reader)
      : device_(std::move(device)), reader_(std::move(reader)) {}

  async::Task<std::optional<Result>> next() override { return reader_.next(); }

 private:
  std::unique_ptr<Device> device_;  // released after the reader
  ResampledStream reader_;
};

template <class Device>
std::unique_ptr<ChunkSource> make_source(std::unique_ptr<Device> device, ResampledStream reader) {
  return std::make_unique<DeviceChunkSource<Device>>(std::move(device), std::move(reader));
}

// A blocking pause measured on async::Clock.
void pause_for(async::Duration d) {
  auto [keep, wait] = ThreadChannel<Stop>::make();
  (void)wait.recv_until(async::Clock::global().now() + d);
}

}  // namespace

std::expected<std::unique_ptr<ChunkSource>, CaptureError> start_mic_source(const CaptureDevices& devices,
                                                                           std::uint32_t sample_rate,
                                                                           std::size_t chunk_len,
                                                                           const std::optional<std::string>& device) {
  auto input = mic_capture_init(devices.inputs, device);
  if (!input) return std::unexpected(CaptureError(CaptureError::Kind::MicOpenFailed));
  auto started = mic_capture_start(*input);
  if (!started) return std::unexpected(started.error());
  auto stream = std::make_unique<MicStream>(std::move(*started));
  const auto device_rate = stream->sample_rate();
  auto reader = ResampledStream::create(fixed_rate_ring_source(std::move(stream->ring()), device_rate), device_rate,
                                        sample_rate, chunk_len);
  if (!reader) return std::unexpected(CaptureError(CaptureError::Kind::MicStreamSetupFailed));
  return make_source(std::move(stream), std::move(*reader));
}

std::expected<std::unique_ptr<ChunkSource>, CaptureError> start_speaker_source(const CaptureDevices& devices,
                                                                               std::uint32_t sample_rate,
                                                                               std::size_t chunk_len) {
  auto started = devices.loopback ? loopback_start(devices.loopback()) : loopback_start();
  if (!started) return std::unexpected(CaptureError(CaptureError::Kind::SpeakerInitFailed, started.error().message));
  auto stream = std::make_unique<SpeakerStream>(std::move(*started));
  auto rate = stream->sample_rate();
  auto reader = ResampledStream::create(shared_rate_ring_source(std::move(stream->ring()), rate), rate->load(),
                                        sample_rate, chunk_len);
  if (!reader) return std::unexpected(CaptureError(CaptureError::Kind::SpeakerStreamSetupFailed));
  return make_source(std::move(stream), std::move(*reader));
}

std::expected<CaptureStream, CaptureError> open_joined_capture(const CaptureDevices& devices,
                                                               JoinedCaptureParams params, EchoPathFactory echo) {
  auto mic = start_mic_source(devices, params.sample_rate, params.chunk_len, params.mic_device);
  if (!mic) return std::unexpected(mic.error());
  pause_for(50ms);
  auto system = start_speaker_source(devices, params.sample_rate, params.chunk_len);
  if (!system) return std::unexpected(system.error());  // releases the microphone
  return spawn_joined_capture_stream(params.sample_rate, std::move(*mic), std::move(*system),
                                     params.echo_cancellation, std::move(echo));
}

}  // namespace audio_actual
