#pragma once
// The real-time ring: a lock-free single-producer single-consumer queue of mono f32 samples between a
// capture thread (or a device callback) and one asynchronous consumer. Pushes decode interleaved
// input, mix each frame down to mono straight into the ring, at most a caller-owned scratch buffer's
// size per step, and drop (and count) what does not fit: the producer never blocks and never
// overwrites unread samples.
//
//   auto [producer, consumer] = make_rt_ring(65536);
//   auto cells = RingCells::make();
//   auto [pushed, dropped] = rt_push_interleaved(std::span<const int16_t>(frames), 2, scratch, producer);
//   if (dropped) cells.dropped_counter->fetch_add(dropped);
//   if (pushed) rt_wake_if_waiting(*cells.consumer_waiting, *cells.waker);
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include <async/core.hpp>
#include <async/notify.hpp>

namespace audio_actual {

inline constexpr std::size_t kRingCapacity = 65536;

namespace detail {
struct RingStorage {
  explicit RingStorage(std::size_t cap) : capacity(cap), data(new float[cap]()) {}
  const std::size_t capacity;
  std::unique_ptr<float[]> data;
  // Positions only grow; index = position mod capacity. Each side writes its own with release
  // ordering and reads the other's with acquire ordering.
  alignas(64) std::atomic<std::uint64_t> write{0};
  alignas(64) std::atomic<std::uint64_t> read{0};
  // The write position from which a waiting consumer wants waking (0: at any push); the consumer's.
  alignas(64) std::atomic<std::uint64_t> wake_at{0};
};
}  // namespace detail

class RtProducer {
 public:
  explicit RtProducer(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}
  std::size_t capacity() const { return s_->capacity; }
  std::size_t free_slots() const;
  // Writes the first `min(n, free_slots())` samples and publishes them; returns how many.
  std::size_t write(const float* samples, std::size_t n);
  // In-place writing: room for `min(n, free_slots())` samples as at most two runs (the second where
  // the storage wraps), filled in order and then made visible with publish().
  std::pair<std::span<float>, std::span<float>> free_runs(std::size_t n) const;
  void publish(std::size_t n);
  // Whether the samples written reach the consumer's wake mark.
  bool wake_mark_reached() const;

 private:
  std::shared_ptr<detail::RingStorage> s_;
};

// The consumer's wake mark as another thread may move it nearer (the reader of a pump that sleeps for
// more than its reader turns out to need); it holds the ring's storage.
class RtWakeMark {
 public:
  explicit RtWakeMark(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}
  // Moves the mark `n` samples nearer (not below the ring's start).
  void lower(std::size_t n) const;
  // Whether the samples written reach it.
  bool reached() const;

 private:
  std::shared_ptr<detail::RingStorage> s_;
};

class RtConsumer {
 public:
  explicit RtConsumer(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}
  std::size_t capacity() const { return s_->capacity; }
  std::size_t available() const;
  // Copies up to `n` waiting samples into `out` (at most two bulk copies) and publishes the read.
  std::size_t pop(float* out, std::size_t n);
  // Asks a producer that honours it (rt_after_push with the producer) to wake a waiting consumer only
  // once `n` samples are waiting (counted from the current read position).
  void set_wake_mark(std::size_t n);
  // Moves the mark to `n` samples from the read position only if that is nearer: a move another thread
  // made meanwhile (RtWakeMark::lower) stays.
  void bring_wake_mark_within(std::size_t n);
  bool wake_mark_reached() const;
  RtWakeMark wake_mark() const { return RtWakeMark(s_); }

 private:
  std::shared_ptr<detail::RingStorage> s_;
};

std::pair<RtProducer, RtConsumer> make_rt_ring(std::size_t capacity = kRingCapacity);

// The single-slot waker register: the consumer waits on it, the producer wakes it. A wake that comes
// before the wait is kept (one stored permit), so it is never lost. The consumer is a task (`wait`) or,
// once `serve_thread` was called (before the waits it serves), a plain thread (`wait_here`): a wake
// then costs one futex call while the thread sleeps and none while it runs, with no runtime between.
class WakerSlot {
 public:
  void wake() const;
  async::Task<void> wait() const { return notify_.notified(); }
  void serve_thread() const { thread_.store(true); }
  void wait_here() const;

 private:
  async::Notify notify_;
  mutable std::atomic<bool> thread_{false};
  mutable std::atomic<std::uint32_t> parked_{0};  // 0: nothing, 1: a wake kept, 2: the thread sleeps
};

// The cells producer and consumer share, each by reference counting.
struct RingCells {
  std::shared_ptr<WakerSlot> waker;
  std::shared_ptr<std::atomic<bool>> consumer_waiting;
  std::shared_ptr<std::atomic<bool>> producer_alive;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_counter;

  // waker empty, consumer_waiting clear, producer_alive set, dropped_counter 0
  static RingCells make();
  // The producer's end: clear producer_alive, then wake unconditionally.
  void producer_ended() const;
};

struct PushResult {
  std::size_t pushed = 0;
  std::size_t dropped = 0;
  bool operator==(const PushResult&) const = default;
};

// Typed interleaved input: i8 × 2^-7, i16 × 2^-15, i32 × 2^-31, f32 unchanged; frames are averaged.
PushResult rt_push_interleaved(std::span<const std::int8_t> samples, std::size_t channels, std::span<float> scratch,
                               RtProducer& producer);
PushResult rt_push_interleaved(std::span<const std::int16_t> samples, std::size_t channels,
                               std::span<float> scratch, RtProducer& producer);
PushResult rt_push_interleaved(std::span<const std::int32_t> samples, std::size_t channels,
                               std::span<float> scratch, RtProducer& producer);
PushResult rt_push_interleaved(std::span<const float> samples, std::size_t channels, std::span<float> scratch,
                               RtProducer& producer);
// Interleaved little-endian f32 bytes; a trailing partial frame is ignored.
PushResult rt_push_interleaved_bytes(std::span<const std::byte> bytes, std::size_t channels,
                                     std::span<float> scratch, RtProducer& producer);

// Clears consumer_waiting and wakes the waker when the consumer said it waits.
void rt_wake_if_waiting(std::atomic<bool>& consumer_waiting, const WakerSlot& waker);

// What a producer does after each push: count the drops, wake a waiting consumer.
void rt_after_push(const RingCells& cells, PushResult result);

// The same, honouring the consumer's wake mark: a waiting consumer is woken once the samples it asked
// for are there, not by every push.
void rt_wake_if_ready(const RingCells& cells, const RtProducer& producer);
void rt_after_push(const RingCells& cells, PushResult result, const RtProducer& producer);

// Another thread's side of the wake mark: moves a waiting consumer's mark `n` samples nearer and wakes it
// when they are already there (else the producer wakes it at its mark, as ever).
void rt_lower_wake_mark(const RingCells& cells, const RtWakeMark& mark, std::size_t n);

// For a producer about to change what its samples mean (their rate): wakes the consumer until it has read
// every sample written so far, checking every millisecond, `max_checks` times at most or until `running`
// clears. A consumer waiting on its mark would otherwise read the old samples only after the change.
// True once drained.
bool rt_wait_until_read(const RtProducer& producer, const RingCells& cells, const std::atomic<bool>& running,
                        int max_checks = 200);

}  // namespace audio_actual
