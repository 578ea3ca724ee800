#include "audio-actual/capture_pump.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <base/log.hpp>
#include <brevanto-flac/background_threads.hpp>

namespace audio_actual {
namespace {


constexpr const char* kTarget = "audio_actual::capture";
constexpr std::size_t kPumpBlockSamples = 8 * kPumpChunkSamples;

class Pump {
 public:
  Pump(PumpSource source, RawTapTrack tap, async::MpscSender<SampleRun> sender, std::shared_ptr<RunDemand> demand,
       std::shared_ptr<RunPool> pool, std::uint32_t rate)
      : source_(std::move(source)),
        tap_(std::move(tap)),
        sender_(std::move(sender)),
        demand_(std::move(demand)),
        pool_(std::move(pool)),
        rate_(rate),
        sent_rate_(rate),
        ring_capacity_(source_.ring.capacity()) {
    chunk_.reserve(kPumpChunkSamples);
    // A chunk's samples in a few take steps rather than one per 256.
    source_.ring.set_block_capacity(kPumpBlockSamples);
  }

  // On the pump's own thread, which sleeps on the ring's waker (serving it) between the device's wakes.
  void run() {
    for (;;) {
      bool ended = false;
      if (const auto block = source_.ring.poll_block(ended); !block.empty()) {
        take(block);
        continue;
      }
      send_chunk();
      if (ended) return;
      // The device's next samples and the reader's going away both wake the ring's waker.
      if (sender_.is_closed()) return;
      source_.ring.wait_here_for_samples(ring_wanted_);
    }
  }

  // Released in this order: the device's ring and the device, the tap, the queue sender.
  void release() {
    { auto gone = std::move(source_); }
    { auto gone = std::move(tap_); }
    { auto gone = std::move(sender_); }
    demand_->sender_gone();
  }

 private:
  // The samples to wait for in the ring (all of them are sent on as soon as they are taken): what the
  // waiting reader still needs, or, while it is busy, what its next chunk most likely will (a reader that
  // then waits for less wakes the pump); at most half the ring, so that the device never fills it
  // meanwhile.
  std::size_t ring_wanted() const {
    const auto limit = std::max<std::size_t>(ring_capacity_ / 2, 1);
    return static_cast<std::size_t>(demand_->sender_sleep(limit));
  }

  void take(std::span<const float> block) {
    const auto rate = source_.rate();
    if (rate != rate_ && !chunk_.empty()) send_chunk();
    rate_ = rate;
    tap_.push(block, rate);
    while (!block.empty()) {
      const auto n = std::min(block.size(), kPumpChunkSamples - chunk_.size());
      chunk_.insert(chunk_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      block = block.subspan(n);
      if (chunk_.size() >= kPumpChunkSamples) send_chunk();
    }
  }

  void send_chunk() {
    if (chunk_.empty()) return;
    auto samples = pool_->take();
    samples.reserve(kPumpChunkSamples);
    samples.swap(chunk_);
    const auto count = samples.size();
    auto sent = sender_.try_send(SampleRun{std::move(samples), rate_});
    if (sent) {
      demand_->queued(count, rate_ != sent_rate_);
      sent_rate_ = rate_;
    } else if (sent.error().kind == async::TrySendError<SampleRun>::Kind::full) {
      dropped_ += count;
      base::log::warn(kTarget, "transcription_queue_full", {{"dropped", dropped_}});
    }
  }

  PumpSource source_;
  RawTapTrack tap_;
  async::MpscSender<SampleRun> sender_;
  std::shared_ptr<RunDemand> demand_;
  std::shared_ptr<RunPool> pool_;
  std::uint32_t rate_;
  std::uint32_t sent_rate_;  // the rate of the last run queued
  std::vector<float> chunk_;
  std::uint64_t dropped_ = 0;
  std::size_t ring_capacity_;
  const std::function<std::size_t()> ring_wanted_ = [this] { return ring_wanted(); };
};

}  // namespace

std::expected<PumpReader, std::string> capture_pump_start(PumpSource source, RawTapTrack tap, std::string name) {
  auto [sender, receiver] = async::mpsc_bounded<SampleRun>(kPumpQueueChunks);
  const auto rate = source.rate();
  auto waker = source.ring.cells().waker;
  // From here on the device's wakes reach the pump's thread directly, not through a runtime.
  waker->serve_thread();
  auto demand = std::make_shared<RunDemand>();
  // A reader that needs less than the pump sleeps for moves the ring's wake mark nearer, which wakes the
  // pump only once the samples are there.
  demand->set_sender_lowering([mark = source.ring.wake_mark(), cells = source.ring.cells()](std::uint64_t by) {
    rt_lower_wake_mark(cells, mark, static_cast<std::size_t>(by));
  });
  auto pool = std::make_shared<RunPool>();
  auto pump = std::make_shared<Pump>(std::move(source), std::move(tap), std::move(sender), demand, pool, rate);
  try {
    // Held from before the thread starts until the device and the tap are released.
    auto work = std::make_shared<brevanto_flac::BackgroundWork>();
    std::thread([work, pump, name = name + "-pump"]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      pump->run();
      pump->release();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Released after the receiver: the pump, woken, then finds the queue closed.
  std::shared_ptr<void> wake_pump(nullptr, [waker](void*) { waker->wake(); });
  return PumpReader{std::move(wake_pump), std::move(receiver), std::move(demand), std::move(pool), rate};
}

}  // namespace audio_actual
