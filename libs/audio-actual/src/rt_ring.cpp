#include "audio-actual/rt_ring.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace audio_actual {

std::size_t RtProducer::free_slots() const {
  const auto w = s_->write.load(std::memory_order_relaxed);
  const auto r = s_->read.load(std::memory_order_acquire);
  return s_->capacity - static_cast<std::size_t>(w - r);
}

std::size_t RtProducer::write(const float* samples, std::size_t n) {
  auto [first, second] = free_runs(n);
  if (first.empty()) return 0;  // also when `samples` is null
  std::memcpy(first.data(), samples, first.size() * sizeof(float));
  if (!second.empty()) std::memcpy(second.data(), samples + first.size(), second.size() * sizeof(float));
  publish(first.size() + second.size());
  return first.size() + second.size();
}

std::pair<std::span<float>, std::span<float>> RtProducer::free_runs(std::size_t n) const {
  const auto w = s_->write.load(std::memory_order_relaxed);
  n = std::min(n, free_slots());
  const std::size_t start = static_cast<std::size_t>(w % s_->capacity);
  const std::size_t first = std::min(n, s_->capacity - start);
  return {std::span<float>(s_->data.get() + start, first), std::span<float>(s_->data.get(), n - first)};
}

void RtProducer::publish(std::size_t n) {
  s_->write.store(s_->write.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

bool RtProducer::wake_mark_reached() const {
  return s_->write.load(std::memory_order_relaxed) >= s_->wake_at.load();
}

void RtWakeMark::lower(std::size_t n) const {
  auto at = s_->wake_at.load();
  while (!s_->wake_at.compare_exchange_weak(at, at > n ? at - n : 0)) {
  }
}

namespace {
bool mark_reached(const detail::RingStorage& s) { return s.write.load(std::memory_order_acquire) >= s.wake_at.load(); }
}  // namespace

bool RtWakeMark::reached() const { return mark_reached(*s_); }

void RtConsumer::set_wake_mark(std::size_t n) {
  s_->wake_at.store(s_->read.load(std::memory_order_relaxed) + n);
}

void RtConsumer::bring_wake_mark_within(std::size_t n) {
  const auto within = s_->read.load(std::memory_order_relaxed) + n;
  auto at = s_->wake_at.load();
  while (at > within && !s_->wake_at.compare_exchange_weak(at, within)) {
  }
}

bool RtConsumer::wake_mark_reached() const { return mark_reached(*s_); }

std::size_t RtConsumer::available() const {
  const auto r = s_->read.load(std::memory_order_relaxed);
  return static_cast<std::size_t>(s_->write.load(std::memory_order_acquire) - r);
}

std::size_t RtConsumer::pop(float* out, std::size_t n) {
  const auto r = s_->read.load(std::memory_order_relaxed);
  n = std::min(n, available());
  if (n == 0) return 0;  // also when `out` is null
  const std::size_t start = static_cast<std::size_t>(r % s_->capacity);
  const std::size_t first = std::min(n, s_->capacity - start);
  std::memcpy(out, s_->data.get() + start, first * sizeof(float));
  if (n > first) std::memcpy(out + first, s_->data.get(), (n - first) * sizeof(float));
  s_->read.store(r + n, std::memory_order_release);
  return n;
}

std::pair<RtProducer, RtConsumer> make_rt_ring(std::size_t capacity) {
  auto storage = std::make_shared<detail::RingStorage>(std::max<std::size_t>(capacity, 1));
  return {RtProducer(storage), RtConsumer(storage)};
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free, "the futex word is the atomic itself");

void WakerSlot::wake() const {
  if (!thread_.load()) {
    notify_.notify_one();
    return;
  }
  if (parked_.exchange(1) == 2) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&parked_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void WakerSlot::wait_here() const {
  for (;;) {
    auto state = parked_.load();
    if (state == 1) {
      if (parked_.compare_exchange_strong(state, 0)) return;  // the kept wake, taken
      continue;
    }
    if (state == 0 && !parked_.compare_exchange_strong(state, 2)) continue;
    // Returns at once when a wake came in between (the word is no longer 2), or spuriously: look again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&parked_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

RingCells RingCells::make() {
  return RingCells{std::make_shared<WakerSlot>(), std::make_shared<std::atomic<bool>>(false),
                   std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<std::uint64_t>>(0)};
}

void RingCells::producer_ended() const {
  producer_alive->store(false);
  waker->wake();
}

void rt_wake_if_waiting(std::atomic<bool>& consumer_waiting, const WakerSlot& waker) {
  if (consumer_waiting.load() && consumer_waiting.exchange(false)) waker.wake();
}

void rt_after_push(const RingCells& cells, PushResult result) {
  if (result.dropped != 0) cells.dropped_counter->fetch_add(result.dropped);
  if (result.pushed != 0) rt_wake_if_waiting(*cells.consumer_waiting, *cells.waker);
}

void rt_wake_if_ready(const RingCells& cells, const RtProducer& producer) {
  // Orders the write just published before the look at the consumer's flag and mark; the consumer
  // sets both before its own look at the write position (AsyncRing::wait_for_samples), so one of the
  // two sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (cells.consumer_waiting->load() && producer.wake_mark_reached() && cells.consumer_waiting->exchange(false)) {
    cells.waker->wake();
  }
}

void rt_after_push(const RingCells& cells, PushResult result, const RtProducer& producer) {
  if (result.dropped != 0) cells.dropped_counter->fetch_add(result.dropped);
  if (result.pushed != 0) rt_wake_if_ready(cells, producer);
}

void rt_lower_wake_mark(const RingCells& cells, const RtWakeMark& mark, std::size_t n) {
  mark.lower(n);
  // As rt_wake_if_ready, with the mark moved instead of the write: the producer, which publishes its write
  // before it looks at the mark, or this look after the move sees the samples.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (cells.consumer_waiting->load() && mark.reached() && cells.consumer_waiting->exchange(false)) {
    cells.waker->wake();
  }
}

bool rt_wait_until_read(const RtProducer& producer, const RingCells& cells, const std::atomic<bool>& running,
                        int max_checks) {
  for (int i = 0; i < max_checks; ++i) {
    if (producer.free_slots() == producer.capacity()) return true;
    if (!running.load()) return false;
    cells.waker->wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return producer.free_slots() == producer.capacity();
}

namespace {

// Frames [frame, frame + out.size()) mixed down into `out`: mono as it is, otherwise the mean of the
// frame's samples, summed from zero in channel order (the one formula for every channel count, so a
// stereo frame gives the same float as the general loop).
template <std::size_t Channels, class SampleAt>
void mix_down(std::span<float> out, std::size_t frame, std::size_t channels, SampleAt& sample_at) {
  const std::size_t n = Channels != 0 ? Channels : channels;
  for (std::size_t f = 0; f < out.size(); ++f) {
    const std::size_t base = (frame + f) * n;
    if constexpr (Channels == 1) {
      out[f] = sample_at(base);
    } else {
      float sum = 0.0f;
      for (std::size_t c = 0; c < n; ++c) sum += sample_at(base + c);
      out[f] = sum / static_cast<float>(n);
    }
  }
}

template <class SampleAt>
void mix_down_any(std::span<float> out, std::size_t frame, std::size_t channels, SampleAt& sample_at) {
  switch (channels) {
    case 1: return mix_down<1>(out, frame, channels, sample_at);
    case 2: return mix_down<2>(out, frame, channels, sample_at);
    default: return mix_down<0>(out, frame, channels, sample_at);
  }
}

// `sample_at(i)` gives interleaved sample i converted to f32. At most `scratch.size()` frames a step,
// each step taking what the ring has room for then; the samples are written in the ring itself.
template <class SampleAt>
PushResult push_frames(std::size_t frames, std::size_t channels, std::span<float> scratch, RtProducer& producer,
                       SampleAt sample_at) {
  PushResult result;
  if (scratch.empty() || channels == 0 || frames == 0) return result;
  std::size_t frame = 0;
  while (frame < frames) {
    const std::size_t free = producer.free_slots();
    if (free == 0) {
      result.dropped += frames - frame;
      break;
    }
    const std::size_t chunk = std::min(scratch.size(), frames - frame);
    const std::size_t n = std::min(free, chunk);
    const auto [first, second] = producer.free_runs(n);
    mix_down_any(first, frame, channels, sample_at);
    mix_down_any(second, frame + first.size(), channels, sample_at);
    producer.publish(n);
    result.pushed += n;
    result.dropped += chunk - n;
    frame += chunk;
  }
  return result;
}

template <class T>
PushResult push_typed(std::span<const T> samples, std::size_t channels, std::span<float> scratch,
                      RtProducer& producer, float scale) {
  if (channels == 0) return {};
  return push_frames(samples.size() / channels, channels, scratch, producer,
                     [&](std::size_t i) { return static_cast<float>(samples[i]) * scale; });
}

}  // namespace

PushResult rt_push_interleaved(std::span<const std::int8_t> samples, std::size_t channels, std::span<float> scratch,
                               RtProducer& producer) {
  return push_typed(samples, channels, scratch, producer, 1.0f / 128.0f);
}
PushResult rt_push_interleaved(std::span<const std::int16_t> samples, std::size_t channels,
                               std::span<float> scratch, RtProducer& producer) {
  return push_typed(samples, channels, scratch, producer, 1.0f / 32768.0f);
}
PushResult rt_push_interleaved(std::span<const std::int32_t> samples, std::size_t channels,
                               std::span<float> scratch, RtProducer& producer) {
  return push_typed(samples, channels, scratch, producer, 1.0f / 2147483648.0f);
}
PushResult rt_push_interleaved(std::span<const float> samples, std::size_t channels, std::span<float> scratch,
                               RtProducer& producer) {
  if (channels == 0) return {};
  return push_frames(samples.size() / channels, channels, scratch, producer,
                     [&](std::size_t i) { return samples[i]; });
}

PushResult rt_push_interleaved_bytes(std::span<const std::byte> bytes, std::size_t channels,
                                     std::span<float> scratch, RtProducer& producer) {
  static_assert(std::endian::native == std::endian::little, "the byte form is little-endian f32");
  if (channels == 0) return {};
  const std::size_t frame_bytes = channels * sizeof(float);
  return push_frames(bytes.size() / frame_bytes, channels, scratch, producer, [&](std::size_t i) {
    float v;
    std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof(float));
    return v;
  });
}

}  // namespace audio_actual
