#include "audio-actual/provider.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <async/clock.hpp>
#include <audio-utils/playback.hpp>
#include <audio-utils/sound.hpp>
#include <base/log.hpp>
#include <brevanto-flac/background_threads.hpp>

#include "audio-actual/mic.hpp"
#include "audio-actual/record_fragment.hpp"

namespace audio_actual {

namespace {

using namespace std::chrono_literals;
using PlaybackChannel = ThreadChannel<std::monostate>;

// Starts `body` on a playback thread that marks itself finished once everything it held is gone.
template <class Body>
PlaybackStop start_playback(Body body) {
  auto [stop_tx, stop_rx] = PlaybackChannel::make();
  auto finished = std::make_shared<PlaybackStop::Finished>();
  auto work = std::make_shared<brevanto_flac::BackgroundWork>();  // the exit waits for the output to close
  std::thread thread([work = std::move(work), finished, stop = std::move(stop_rx), body = std::move(body)]() mutable {
    body(stop);
    stop.close();  // the receiving end goes with the output
    {
      std::lock_guard lock(finished->mutex);
      finished->done = true;
    }
    finished->changed.notify_all();
  });
  return PlaybackStop(std::move(stop_tx), std::move(thread), std::move(finished));
}

}  // namespace

PlaybackStop::PlaybackStop(ThreadChannel<std::monostate>::Sender sender, std::thread thread,
                           std::shared_ptr<Finished> finished)
    : sender_(std::move(sender)), thread_(std::move(thread)), finished_(std::move(finished)) {}

PlaybackStop& PlaybackStop::operator=(PlaybackStop&& other) noexcept {
  if (this != &other) {
    (void)stop_and_join(kPlaybackJoinLimit);
    sender_ = std::move(other.sender_);
    thread_ = std::move(other.thread_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

PlaybackStop::~PlaybackStop() { (void)stop_and_join(kPlaybackJoinLimit); }

bool PlaybackStop::stop_and_join(std::chrono::milliseconds limit) {
  close();
  if (!thread_.joinable()) return true;
  bool done = false;
  {
    std::unique_lock lock(finished_->mutex);
    // Real time on purpose: a paused test clock must not hold an owner here.
    done = finished_->changed.wait_for(lock, limit, [&] { return finished_->done; });
  }
  if (!done) {
    base::log::warn("audio_actual::playback", "playback_thread_join_timed_out", {{"limit_ms", limit.count()}});
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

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

// Both play on a stream of the sound output (the default output, else the first other that opens),
// which plays silence whenever no sound is queued on it. Silence has nothing to start soon, so its
// stream keeps a long buffer and does not hurry the output's pace (record_fragment.hpp).
PlaybackStop AudioProvider::play_silence() const {
  return start_playback([](PlaybackChannel::Receiver& stop) {
    auto output = audio_utils::open_output_stream(kSilencePlayerBuffer);
    if (!output) return;
    (void)stop.recv();  // a message or the sender's drop
  });
}

PlaybackStop AudioProvider::play_sound(std::span<const std::uint8_t> bytes) const {
  // The thread outlives this call, so it keeps its own copy of the caller's bytes.
  return start_playback([bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.end())](PlaybackChannel::Receiver& stop) {
    auto output = audio_utils::open_output_stream();
    if (!output) return;
    auto sound = audio_utils::decode_sound(bytes, (*output)->sample_rate(), (*output)->channels());
    if (!sound) return;
    (*output)->mixer().add_player()->append(std::move(*sound), false);
    (void)stop.recv_until(async::Clock::global().now() + 3600s);
  });
}

std::expected<void, CaptureError> AudioProvider::probe_mic(const std::optional<std::string>& name,
                                                         std::chrono::milliseconds first_sample_wait) const {
  auto input = mic_capture_init(inputs_, name);
  if (!input) return std::unexpected(input.error());
  auto stream = mic_capture_start(*input);
  if (!stream) return std::unexpected(stream.error());
  const auto deadline = std::chrono::steady_clock::now() + first_sample_wait;
  for (bool ended = false; std::chrono::steady_clock::now() < deadline;) {
    if (stream->ring().poll_sample(ended) || ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};  // dropping the stream sends the stop message
}

std::expected<void, CaptureError> AudioProvider::probe_speaker() const {
  auto stream = loopback_start(loopback_());
  if (!stream) return std::unexpected(speaker_init_failed(stream.error().message));
  return {};  // dropping the stream stops its thread
}

}  // namespace audio_actual
