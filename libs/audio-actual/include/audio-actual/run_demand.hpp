#pragma once
// The wake-ups between a thread that queues runs of samples (a capture pump) and the task that reads
// them. The reader says how many more samples it needs before it can make its next chunk and waits; the
// sender wakes it once that many have been queued, when the rate changes (the reader ends the old rate's
// chunk then) or when it has gone. A run queued in between wakes nobody: the reader takes a chunk's runs
// at one wake-up instead of one wake-up per run. The queue itself is the sender's and the reader's; a
// RunDemand only counts what went through it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include <async/core.hpp>
#include <async/notify.hpp>

namespace audio_actual {

class RunDemand {
 public:
  // Sender: `samples` more were queued; `rate_changed` when they are the first at a new rate.
  void queued(std::uint64_t samples, bool rate_changed);
  // Sender: nothing more will be queued.
  void sender_gone();

  // Reader: waits until `total` samples have been queued since the start (the reader counts what it took
  // and adds what it needs), the rate changes, or the sender has gone. A cancelled wait takes nothing.
  async::Task<void> wait_for(std::uint64_t total);
  // The same wait in two steps, without a coroutine of its own: `prepare_wait` sets the target and says
  // whether to wait; if so, the reader awaits `woken()`.
  bool prepare_wait(std::uint64_t total);
  async::Task<void> woken() const { return ready_.notified(); }
  bool has_sender_gone() const { return gone_.load(); }

  // Sender: how many more samples the waiting reader needs before it is woken; 0 while it is not
  // waiting (or needs nothing more).
  std::uint64_t outstanding() const;

  // Sender, before it sleeps until more samples can be queued: how many to sleep for, from 1 to
  // `limit`. While the reader waits, what it needs; while it is busy with its last chunk, what its next
  // target will most likely need: its last target moved on by the step between its last two targets,
  // less a sixteenth, so that a reader whose next target is a little nearer than that is not held back
  // (1 when there is nothing to go by). `wake_sender` must then wake the sleeping sender: a reader that
  // waits for less than the sender sleeps for calls it, so it never waits longer than its own need.
  std::uint64_t sender_sleep(std::uint64_t limit);
  void set_sender_waker(std::function<void()> wake_sender) { wake_sender_ = std::move(wake_sender); }
  // Instead of the waker, for a sender whose wake-up the reader can move: a reader that waits for less
  // than the sender sleeps for calls `lower_sender(by)` with the difference, which wakes the sender only
  // once the samples can be there. Its sleep while the reader is busy is then the larger of the reader's
  // last two steps with no margin taken off: a nearer target costs no wake-up, a sleep too short does.
  void set_sender_lowering(std::function<void(std::uint64_t by)> lower_sender) {
    lower_sender_ = std::move(lower_sender);
  }

 private:
  static constexpr std::uint64_t kNobody = std::numeric_limits<std::uint64_t>::max();
  void wake();
  std::uint64_t expected_target() const;

  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> wake_at_{kNobody};  // the reader's target while it waits
  std::atomic<bool> gone_{false};
  async::Notify ready_;
  // The reader's last target and the step to it from the one before (the reader's, read by the
  // sender), and the queued total at which the sleeping sender looks again (the sender's).
  std::atomic<std::uint64_t> last_target_{0};
  std::atomic<std::uint64_t> last_step_{0};
  std::atomic<std::uint64_t> previous_step_{0};
  std::atomic<std::uint64_t> sender_until_{0};
  std::function<void()> wake_sender_;
  std::function<void(std::uint64_t)> lower_sender_;
};

}  // namespace audio_actual
