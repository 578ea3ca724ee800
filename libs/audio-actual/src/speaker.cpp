#include "audio-actual/speaker.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <async/clock.hpp>
#include <base/log.hpp>

#include "audio-actual/thread_channel.hpp"

namespace audio_actual {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "audio_actual::speaker::linux";
constexpr auto kCheckInterval = 2s;
constexpr auto kPacketWait = 250ms;
constexpr std::size_t kScratch = 8192;
constexpr std::size_t kSilencePiece = 4096;

using InitChannel = ThreadChannel<std::optional<std::string>>;

struct Shared {
  RtProducer producer;
  RingCells cells;
  std::shared_ptr<std::atomic<std::uint32_t>> rate;
  std::shared_ptr<std::atomic<bool>> running;
};

void log_endpoint(const char* event, const LoopbackEndpoint& endpoint) {
  if (auto name = endpoint.name()) {
    base::log::info(kTarget, event, {{"corvane.audio.sample_rate_hz", endpoint.sample_rate()}, {"device", *name}});
  } else {
    base::log::info(kTarget, event, {{"corvane.audio.sample_rate_hz", endpoint.sample_rate()}});
  }
}

// Pushes `frames` zeros ahead of a packet; waits for ring space rather than dropping silence, except
// once the capture is stopping, when the rest is counted as dropped.
void fill_silence(Shared& s, std::uint64_t frames) {
  static const std::vector<float> zeros(kSilencePiece, 0.0f);
  while (frames > 0) {
    if (!s.running->load()) {
      s.cells.dropped_counter->fetch_add(frames);
      return;
    }
    const std::size_t free = s.producer.free_slots();
    if (free == 0) {
      s.cells.waker->wake();
      std::this_thread::sleep_for(1ms);
      continue;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({free, frames, kSilencePiece}));
    s.producer.write(zeros.data(), n);
    frames -= n;
    rt_wake_if_ready(s.cells, s.producer);
  }
}

void capture_loop(LoopbackPlatform& platform, std::unique_ptr<LoopbackEndpoint> endpoint, Shared& s) {
  EndpointFollower follower(endpoint->id());
  GapDetector gaps;
  std::vector<float> scratch(kScratch, 0.0f);
  std::vector<std::byte> storage;
  std::span<const std::byte> bytes;
  auto next_check = async::Clock::global().now() + kCheckInterval;
  bool first_at_new_rate = false;
  while (s.running->load()) {
    const auto now = async::Clock::global().now();
    if (now >= next_check) {
      next_check = now + kCheckInterval;
      auto chosen = platform.choose_endpoint();
      if (auto target = follower.check(chosen ? std::optional<std::string>(*chosen) : std::nullopt)) {
        auto opened = platform.open(*target);
        if (opened) {
          endpoint = std::move(*opened);
          // The old endpoint's samples are read at its rate before the rate changes.
          if (endpoint->sample_rate() != s.rate->load()) {
            (void)rt_wait_until_read(s.producer, s.cells, *s.running);
            first_at_new_rate = true;
          }
          s.rate->store(endpoint->sample_rate());
          follower.switched(endpoint->id());
          log_endpoint("loopback_endpoint_switched", *endpoint);
        } else {
          base::log::warn(kTarget, "loopback_endpoint_switch_failed_keeping_current", {{"error", opened.error()}});
        }
      }
    }
    if (endpoint->has_keep_alive()) {
      if (auto topped = endpoint->keep_alive_top_up(); !topped) {
        base::log::warn(kTarget, "loopback_keep_alive_failed", {{"error", topped.error()}});
        endpoint->drop_keep_alive();
      }
    }
    if (!endpoint->wait(kPacketWait)) continue;
    const std::size_t channels = std::max<std::size_t>(endpoint->channels(), 1);
    const std::uint32_t rate = endpoint->sample_rate();
    for (;;) {
      auto packet = endpoint->next_packet_view(bytes, storage);
      if (!packet) {
        base::log::error(kTarget, "Failed to read audio data: " + packet.error());
        break;
      }
      if (!*packet) break;
      if (bytes.empty()) continue;
      if ((*packet)->timestamp_error) {
        gaps.timestamp_error();
      } else if (rate != 0) {
        const std::uint64_t frames = bytes.size() / (channels * sizeof(float));
        if (const auto gap = gaps.check((*packet)->time_100ns, frames, rate); gap >= 1) {
          base::log::info(kTarget, "loopback_gap_filled", {{"silence_ms", gap * 1000 / rate}});
          fill_silence(s, gap);
        }
      }
      const auto pushed = rt_push_interleaved_bytes(bytes, channels, scratch, s.producer);
      // The first samples at a new rate wake the consumer whatever its mark: its reader ends the old
      // rate's chunk on them.
      if (std::exchange(first_at_new_rate, false)) rt_after_push(s.cells, pushed);
      else rt_after_push(s.cells, pushed, s.producer);
    }
  }
}

void loopback_thread(std::unique_ptr<LoopbackPlatform> platform, Shared s, InitChannel::Sender init) {
  auto start = [&]() -> std::expected<std::unique_ptr<LoopbackEndpoint>, std::string> {
    if (auto connected = platform->connect(); !connected) return std::unexpected(connected.error());
    auto chosen = platform->choose_endpoint();
    if (!chosen) return std::unexpected(chosen.error());
    return platform->open(*chosen);
  };
  auto endpoint = start();
  if (!endpoint) {
    init.send(endpoint.error());
    init.close();
    base::log::error(kTarget, "Audio capture loop failed: " + endpoint.error());
    return;
  }
  s.rate->store((*endpoint)->sample_rate());
  log_endpoint("loopback_initialized", **endpoint);
  init.send(std::nullopt);
  init.close();
  capture_loop(*platform, std::move(*endpoint), s);
}

}  // namespace

std::uint64_t GapDetector::check(std::uint64_t time_100ns, std::uint64_t frames, std::uint32_t rate) {
  std::uint64_t gap = 0;
  if (have_last_ && time_100ns > expected_ + 200'000) gap = time_100ns - expected_;
  expected_ = time_100ns + frames * kTicksPerSecond / rate;
  have_last_ = true;
  return std::min<std::uint64_t>(gap * rate / kTicksPerSecond, static_cast<std::uint64_t>(rate) * 1800);
}

std::optional<std::string> EndpointFollower::check(const std::optional<std::string>& chosen) {
  if (!chosen || *chosen == current_) {
    candidate_.reset();
    return std::nullopt;
  }
  if (candidate_ == chosen) {
    candidate_.reset();
    return chosen;
  }
  candidate_ = chosen;
  return std::nullopt;
}

SpeakerStream::~SpeakerStream() {
  if (running_) running_->store(false);
  if (thread_.joinable()) thread_.join();
}

std::expected<SpeakerStream, LoopbackError> loopback_start(std::unique_ptr<LoopbackPlatform> platform) {
  auto [producer, consumer] = make_rt_ring(kRingCapacity);
  Shared shared{std::move(producer), RingCells::make(), std::make_shared<std::atomic<std::uint32_t>>(44100),
                std::make_shared<std::atomic<bool>>(true)};
  const auto cells = shared.cells;
  const auto rate = shared.rate;
  const auto running = shared.running;
  auto [init_tx, init_rx] = InitChannel::make();
  std::thread thread([platform = std::move(platform), s = std::move(shared), init = std::move(init_tx)]() mutable {
    try {
      loopback_thread(std::move(platform), s, std::move(init));
    } catch (const std::exception& e) {
      base::log::error(kTarget, std::string("Audio capture loop failed: ") + e.what());
    } catch (...) {
      base::log::error(kTarget, "Audio capture loop failed: unknown failure");
    }
    s.cells.producer_ended();
  });
  auto [outcome, report] = init_rx.recv_until(async::Clock::global().now() + std::chrono::seconds(5));
  if (outcome == InitChannel::Outcome::value && !*report) {
    return SpeakerStream(AsyncRing(std::move(consumer), cells, "samples_dropped"), rate, running, std::move(thread));
  }
  running->store(false);
  thread.join();
  if (outcome == InitChannel::Outcome::value) return std::unexpected(LoopbackError{**report});
  return std::unexpected(LoopbackError{"Timed out initializing system audio loopback stream"});
}

std::expected<SpeakerStream, LoopbackError> loopback_start() { return loopback_start(pulse_loopback_platform()); }

}  // namespace audio_actual
