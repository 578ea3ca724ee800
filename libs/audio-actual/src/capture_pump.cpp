#include "audio-actual/capture_pump.hpp"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <async/runtime.hpp>
#include <async/select.hpp>
#include <base/log.hpp>
#include <brevanto-flac/background_threads.hpp>

namespace audio_actual {
namespace {


constexpr const char* kTarget = "audio_actual::capture";

class Pump {
 public:
  Pump(PumpSource source, RawTapTrack tap, async::MpscSender<SampleRun> sender, std::uint32_t rate,
       async::Notify reader_gone)
      : source_(std::move(source)),
        tap_(std::move(tap)),
        sender_(std::move(sender)),
        rate_(rate),
        reader_gone_(std::move(reader_gone)) {
    chunk_.reserve(kPumpChunkSamples);
  }

  async::Task<void> run() {
    for (;;) {
      bool ended = false;
      if (auto x = source_.ring.poll_sample(ended)) {
        take(*x);
        continue;
      }
      send_chunk();
      if (ended) co_return;
      for (;;) {
        if (sender_.is_closed()) co_return;
        auto next = source_.ring.next_sample();
        auto gone = reader_gone_.notified();
        auto outcome = co_await async::select(std::move(next), std::move(gone));
        if (outcome.index() == 1) continue;
        auto sample = std::get<0>(std::move(outcome));
        if (!sample) co_return;
        take(*sample);
        break;
      }
    }
  }

  // Released in this order: the device's ring and the device, the tap, the queue sender.
  void release() {
    { auto gone = std::move(source_); }
    { auto gone = std::move(tap_); }
    { auto gone = std::move(sender_); }
  }

 private:
  void take(float x) {
    const auto rate = source_.rate();
    if (rate != rate_ && !chunk_.empty()) send_chunk();
    rate_ = rate;
    tap_.push(x, rate);
    chunk_.push_back(x);
    if (chunk_.size() >= kPumpChunkSamples) send_chunk();
  }

  void send_chunk() {
    if (chunk_.empty()) return;
    std::vector<float> samples;
    samples.reserve(kPumpChunkSamples);
    samples.swap(chunk_);
    const auto count = samples.size();
    auto sent = sender_.try_send(SampleRun{std::move(samples), rate_});
    if (!sent && sent.error().kind == async::TrySendError<SampleRun>::Kind::full) {
      dropped_ += count;
      base::log::warn(kTarget, "transcription_queue_full", {{"dropped", dropped_}});
    }
  }

  PumpSource source_;
  RawTapTrack tap_;
  async::MpscSender<SampleRun> sender_;
  std::uint32_t rate_;
  std::vector<float> chunk_;
  std::uint64_t dropped_ = 0;
  async::Notify reader_gone_;
};

}  // namespace

std::expected<PumpReader, std::string> capture_pump_start(PumpSource source, RawTapTrack tap, std::string name) {
  auto [sender, receiver] = async::mpsc_bounded<SampleRun>(kPumpQueueChunks);
  const auto rate = source.rate();
  async::Notify reader_gone;
  auto pump = std::make_shared<Pump>(std::move(source), std::move(tap), std::move(sender), rate, reader_gone);
  try {
    // Held from before the thread starts until the device and the tap are released.
    auto work = std::make_shared<brevanto_flac::BackgroundWork>();
    std::thread([work, pump, name = name + "-pump"]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      {
        async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
        runtime.block_on(pump->run());
      }
      pump->release();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Released after the receiver: the pump, woken, then finds the queue closed.
  std::shared_ptr<void> wake_pump(nullptr, [reader_gone](void*) { reader_gone.notify_one(); });
  return PumpReader{std::move(wake_pump), std::move(receiver), rate};
}

}  // namespace audio_actual
