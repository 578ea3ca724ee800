#pragma once
// The asynchronous side of the real-time ring. AsyncRing is the consumer record: one task reads it
// sample by sample (next_sample), in runs (next_chunk) or block by block without copies (poll_block,
// with wait_for_samples to sleep until enough are there); all progress lives in the record, so a read
// abandoned while it waits loses nothing. The take step (fill) also reports the samples the producer
// dropped: a WARN with the ring's label, at most once per second (target "audio_actual::async_ring").
#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <async/clock.hpp>
#include <async/core.hpp>

#include "audio-actual/rt_ring.hpp"

namespace audio_actual {

inline constexpr std::size_t kAsyncChunkCapacity = 256;

class AsyncRing {
 public:
  enum class Fill { data, ended, pending };

  // `cells.producer_alive` or `cells.dropped_counter` may be null: a ring without producer_alive never
  // ends, one without dropped_counter reports nothing.
  AsyncRing(RtConsumer consumer, RingCells cells, std::string label = "samples_dropped",
            std::size_t chunk_capacity = kAsyncChunkCapacity);

  // The take step: drop report, pop into the chunk buffer; on an empty ring either ended, or
  // consumer_waiting set and a second pop before pending.
  Fill fill();

  // Non-waiting reads: nullopt with `*ended` telling ended from pending.
  std::optional<float> poll_sample(bool& ended);
  std::optional<std::vector<float>> poll_chunk(bool& ended);
  // The samples taken and not yet read (at most the chunk capacity), now counted as read; empty with
  // `*ended` telling ended from pending (announcing no wait: call wait_for_samples next). The span holds
  // until the next read.
  std::span<const float> poll_block(bool& ended);
  // How many samples a take step holds at most from now on (a reader of large blocks takes fewer steps);
  // ignored while taken samples are unread.
  void set_block_capacity(std::size_t n);

  // Waiting reads; nullopt once the producer has ended and the ring is drained.
  async::Task<std::optional<float>> next_sample();
  async::Task<std::optional<std::vector<float>>> next_chunk();
  // After a pending poll: waits until `n` samples are waiting (a producer that ignores the mark wakes it
  // at its next push), the producer has ended, or the waker is woken. It may return early; poll again.
  async::Task<void> wait_for_samples(std::size_t n);
  // The same for a mark that another thread may move nearer while the consumer sleeps
  // (rt_lower_wake_mark on wake_mark()): `wanted` is asked before the wait is announced and again after,
  // so that a move that came before the mark was set is not lost.
  async::Task<void> wait_for_samples(const std::function<std::size_t()>& wanted);
  // The same wait for a consumer that is a plain thread of its own (the ring's waker serving it,
  // WakerSlot::serve_thread): blocks the calling thread.
  void wait_here_for_samples(const std::function<std::size_t()>& wanted);
  RtWakeMark wake_mark() const { return consumer_.wake_mark(); }

  const RingCells& cells() const { return cells_; }
  std::size_t capacity() const { return consumer_.capacity(); }

 private:
  void report_dropped();
  // Sets the mark and announces the wait; false when no wait is needed (the samples are there or the
  // producer has ended).
  bool announce_wait(std::size_t n);
  bool announce_wait(const std::function<std::size_t()>& wanted);
  // Sets the mark `n` samples ahead and raises consumer_waiting, ordered before the looks that follow.
  void mark_and_announce(std::size_t n);
  // After the mark is set and the wait announced: false when the mark is reached or the producer has
  // ended and no wake is on its way.
  bool wait_still_needed();
  // True when unread samples are in the chunk buffer, after a take step if there were none.
  bool unread_or_fill(bool& ended, bool announce_wait = true);
  // The take step; without `announce_wait` an empty ring is pending without consumer_waiting set.
  Fill fill(bool announce_wait);

  RtConsumer consumer_;
  RingCells cells_;
  std::string label_;
  std::vector<float> chunk_buffer_;
  std::size_t filled_ = 0;
  std::size_t read_index_ = 0;
  std::uint64_t dropped_accumulated_ = 0;
  std::optional<async::TimePoint> last_report_;
};

}  // namespace audio_actual
