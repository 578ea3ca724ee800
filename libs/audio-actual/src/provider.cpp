#include "audio-actual/provider.hpp"

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <async/clock.hpp>

#include "audio-actual/mic.hpp"

namespace audio_actual {

namespace {

using namespace std::chrono_literals;
using PlaybackChannel = ThreadChannel<std::monostate>;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPiece = kRate / 50 * 2;  // 20 ms of stereo samples

pa_simple* open_default_output(const char* what) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  return pa_simple_new(nullptr, "Brevanto", PA_STREAM_PLAYBACK, nullptr, what, &spec, nullptr, &attr, nullptr);
}

bool stop_requested(PlaybackChannel::Receiver& stop) {
  return stop.recv_until(async::Clock::global().now()).first != PlaybackChannel::Outcome::timed_out;
}

// Plays `samples` (or endless silence when null) in 20-ms pieces, looking at the stop channel between them.
bool play(pa_simple* out, const std::vector<float>* samples, PlaybackChannel::Receiver& stop) {
  static const std::vector<float> silence(kPiece, 0.0f);
  std::size_t at = 0;
  for (;;) {
    if (stop_requested(stop)) return false;
    const float* data = silence.data();
    std::size_t n = kPiece;
    if (samples) {
      if (at >= samples->size()) return true;
      data = samples->data() + at;
      n = std::min(kPiece, samples->size() - at);
      at += n;
    }
    if (pa_simple_write(out, data, n * sizeof(float), nullptr) < 0) return false;
  }
}

}  // namespace

AudioProvider::AudioProvider(std::shared_ptr<InputHost> inputs,
                             std::function<std::unique_ptr<LoopbackPlatform>()> loopback)
    : inputs_(inputs ? std::move(inputs) : pulse_input_host()),
      loopback_(loopback ? std::move(loopback) : [] { return pulse_loopback_platform(); }) {}

std::expected<CaptureStream, CaptureError> AudioProvider::open_capture(CaptureConfig config) const {
  JoinedCaptureParams params;
  params.mic_device = std::move(config.mic_device);
  if (config.raw_tap) params.raw_tap = std::filesystem::path(config.raw_tap->path);
  params.chunk_len = config.chunk_size;
  params.sample_rate = config.sample_rate;
  params.echo_cancellation = config.echo_cancellation;
  return open_joined_capture(CaptureDevices{inputs_, loopback_}, std::move(params));
}

std::expected<CaptureStream, CaptureError> AudioProvider::open_speaker_capture(std::uint32_t sample_rate,
                                                                               std::uint64_t chunk_size) const {
  auto source = start_speaker_source(CaptureDevices{inputs_, loopback_}, sample_rate, chunk_size);
  if (!source) return std::unexpected(source.error());
  return spawn_single_capture_stream(std::move(*source), SourceKind::System);
}

std::expected<CaptureStream, CaptureError> AudioProvider::open_mic_capture(const std::optional<std::string>& name,
                                                                           std::uint32_t sample_rate,
                                                                           std::uint64_t chunk_size) const {
  auto source = start_mic_source(CaptureDevices{inputs_, loopback_}, sample_rate, chunk_size, name);
  if (!source) return std::unexpected(source.error());
  return spawn_single_capture_stream(std::move(*source), SourceKind::Mic);
}

std::string AudioProvider::default_mic_name() const { return default_input_device_name(*inputs_); }

std::vector<std::string> AudioProvider::list_mic_devices() const { return list_input_device_names(*inputs_); }

PlaybackStop AudioProvider::play_silence() const {
  auto [stop_tx, stop_rx] = PlaybackChannel::make();
  std::thread([stop = std::move(stop_rx)]() mutable {
    pa_simple* out = open_default_output("Silence");
    if (!out) return;
    play(out, nullptr, stop);
    pa_simple_free(out);
  }).detach();
  return std::move(stop_tx);
}

PlaybackStop AudioProvider::play_sound(std::span<const std::uint8_t> bytes) const {
  auto [stop_tx, stop_rx] = PlaybackChannel::make();
  std::thread([stop = std::move(stop_rx), bytes]() mutable {
    pa_simple* out = open_default_output("Sound");
    if (!out) return;
    if (auto samples = decode_sound(bytes)) {
      if (play(out, &*samples, stop)) {
        pa_simple_drain(out, nullptr);
        stop.recv_until(async::Clock::global().now() + 3600s);
      }
    }
    pa_simple_free(out);
  }).detach();
  return std::move(stop_tx);
}

std::expected<void, CaptureError> AudioProvider::probe_mic(const std::optional<std::string>& name) const {
  auto input = mic_capture_init(inputs_, name);
  if (!input) return std::unexpected(input.error());
  auto stream = mic_capture_start(*input);
  if (!stream) return std::unexpected(stream.error());
  return {};  // dropping the stream sends the stop message
}

std::expected<void, CaptureError> AudioProvider::probe_speaker() const {
  auto stream = loopback_start(loopback_());
  if (!stream) return std::unexpected(CaptureError(CaptureError::Kind::SpeakerInitFailed, stream.error().message));
  return {};  // dropping the stream stops its thread
}

}  // namespace audio_actual
