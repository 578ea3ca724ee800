#include "audio-actual/async_ring.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include <base/log.hpp>

namespace audio_actual {

AsyncRing::AsyncRing(RtConsumer consumer, RingCells cells, std::string label, std::size_t chunk_capacity)
    : consumer_(std::move(consumer)),
      cells_(std::move(cells)),
      label_(std::move(label)),
      chunk_buffer_(std::max<std::size_t>(chunk_capacity, 1), 0.0f) {}

void AsyncRing::report_dropped() {
  // Looked at before it is taken: the producer's cache line stays shared while nothing was dropped.
  if (!cells_.dropped_counter || cells_.dropped_counter->load(std::memory_order_relaxed) == 0) return;
  const std::uint64_t taken = cells_.dropped_counter->exchange(0);
  if (taken == 0) return;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  dropped_accumulated_ = taken > max - dropped_accumulated_ ? max : dropped_accumulated_ + taken;
  const auto now = async::Clock::global().now();
  if (last_report_ && now < *last_report_ + std::chrono::seconds(1)) return;
  base::log::warn("audio_actual::async_ring", label_, {{"dropped", dropped_accumulated_}});
  dropped_accumulated_ = 0;
  last_report_ = now;
}

AsyncRing::Fill AsyncRing::fill() { return fill(true); }

AsyncRing::Fill AsyncRing::fill(bool announce_wait) {
  report_dropped();
  auto take = [&]() {
    const std::size_t n = consumer_.pop(chunk_buffer_.data(), chunk_buffer_.size());
    if (n == 0) return false;
    filled_ = n;
    read_index_ = 0;
    // Cleared only when set, so that a take does not claim the line the producer reads at every push.
    if (cells_.consumer_waiting->load()) cells_.consumer_waiting->store(false);
    return true;
  };
  auto producer_gone = [&]() { return cells_.producer_alive && !cells_.producer_alive->load(); };
  if (take()) return Fill::data;
  if (producer_gone()) return Fill::ended;
  if (!announce_wait) return Fill::pending;
  cells_.consumer_waiting->store(true);
  // The second look closes the window in which the producer pushed before the flag was set.
  if (take()) return Fill::data;
  if (producer_gone()) return Fill::ended;
  return Fill::pending;
}

bool AsyncRing::unread_or_fill(bool& ended, bool announce_wait) {
  ended = false;
  if (read_index_ < filled_) return true;
  switch (fill(announce_wait)) {
    case Fill::data:
      return true;
    case Fill::ended:
      ended = true;
      return false;
    case Fill::pending:
      return false;
  }
  return false;
}

std::optional<float> AsyncRing::poll_sample(bool& ended) {
  if (!unread_or_fill(ended)) return std::nullopt;
  return chunk_buffer_[read_index_++];
}

std::optional<std::vector<float>> AsyncRing::poll_chunk(bool& ended) {
  if (!unread_or_fill(ended)) return std::nullopt;
  std::vector<float> run(chunk_buffer_.begin() + static_cast<std::ptrdiff_t>(read_index_),
                         chunk_buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
  filled_ = 0;
  read_index_ = 0;
  return run;
}

void AsyncRing::set_block_capacity(std::size_t n) {
  if (read_index_ < filled_) return;
  chunk_buffer_.assign(std::max<std::size_t>(n, 1), 0.0f);
  filled_ = 0;
  read_index_ = 0;
}

std::span<const float> AsyncRing::poll_block(bool& ended) {
  // No wait announced here: wait_for_samples announces it with its mark, so that no push in between
  // wakes the consumer at the mark of its last wait.
  if (!unread_or_fill(ended, false)) return {};
  const std::span<const float> block(chunk_buffer_.data() + read_index_, filled_ - read_index_);
  read_index_ = filled_;
  return block;
}

void AsyncRing::mark_and_announce(std::size_t n) {
  consumer_.set_wake_mark(n);
  cells_.consumer_waiting->store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with the producer's (rt_wake_if_ready)
}

bool AsyncRing::announce_wait(std::size_t n) {
  if (n == 0) return false;
  mark_and_announce(n);
  return wait_still_needed();
}

bool AsyncRing::announce_wait(const std::function<std::size_t()>& wanted) {
  mark_and_announce(std::max<std::size_t>(wanted(), 1));
  // A move of the mark made before it was set above was lost: what is wanted now says so. One made since
  // (rt_lower_wake_mark) stays, as the mark only comes nearer here.
  consumer_.bring_wake_mark_within(std::max<std::size_t>(wanted(), 1));
  return wait_still_needed();
}

bool AsyncRing::wait_still_needed() {
  const bool ended = cells_.producer_alive && !cells_.producer_alive->load();
  if (!consumer_.wake_mark_reached() && !ended) return true;
  // No wait after all: the flag is taken back, unless a producer or a mover took it first and woke the
  // waker; its wake is then waited for (at once), so that it does not end a later wait early.
  return !cells_.consumer_waiting->exchange(false);
}

async::Task<void> AsyncRing::wait_for_samples(std::size_t n) {
  if (announce_wait(n)) co_await cells_.waker->wait();
}

async::Task<void> AsyncRing::wait_for_samples(const std::function<std::size_t()>& wanted) {
  if (announce_wait(wanted)) co_await cells_.waker->wait();
}

void AsyncRing::wait_here_for_samples(const std::function<std::size_t()>& wanted) {
  if (announce_wait(wanted)) cells_.waker->wait_here();
}

async::Task<std::optional<float>> AsyncRing::next_sample() {
  for (;;) {
    bool ended = false;
    if (auto sample = poll_sample(ended)) co_return sample;
    if (ended) co_return std::nullopt;
    co_await cells_.waker->wait();
  }
}

async::Task<std::optional<std::vector<float>>> AsyncRing::next_chunk() {
  for (;;) {
    bool ended = false;
    if (auto run = poll_chunk(ended)) co_return run;
    if (ended) co_return std::nullopt;
    co_await cells_.waker->wait();
  }
}

}  // namespace audio_actual
