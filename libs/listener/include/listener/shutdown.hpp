#pragma once
// The order a listener gives its stream loop to finish. Firing it and dropping the sender both count;
// `fired()` answers at once whether either has happened, for the loop that finds its request's reply
// dropped and must tell a stopping listener from a vanished one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <async/oneshot.hpp>
#include <async/task.hpp>

namespace listener {

class ShutdownSender {
 public:
  ShutdownSender(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<std::atomic<std::uint64_t>> acknowledged,
                 async::OneshotSender<std::monostate> tx)
      : flag_(std::move(flag)), acknowledged_(std::move(acknowledged)), tx_(std::move(tx)) {}
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&&) noexcept = default;
  ~ShutdownSender() {
    if (flag_) flag_->store(true);
  }

  // The listener acknowledged one more response (counted before its reply is sent, so a loop that
  // sees the order first can still tell its last response was handled).
  void note_acknowledged() {
    if (acknowledged_) acknowledged_->fetch_add(1);
  }

  // Fires the order; later calls do nothing.
  void fire() {
    if (!tx_) return;
    flag_->store(true);
    (void)std::move(*tx_).send(std::monostate{});
    tx_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<std::atomic<std::uint64_t>> acknowledged_;
  std::optional<async::OneshotSender<std::monostate>> tx_;
};

class ShutdownReceiver {
 public:
  ShutdownReceiver(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<std::atomic<std::uint64_t>> acknowledged,
                   async::OneshotReceiver<std::monostate> rx)
      : flag_(std::move(flag)), acknowledged_(std::move(acknowledged)), rx_(std::move(rx)) {}

  // Completes once the order was fired or the sender dropped (at once on every later call).
  async::Task<void> wait() {
    if (done_) co_return;
    (void)co_await rx_.recv();
    done_ = true;
  }
  bool fired() const { return done_ || flag_->load(); }
  std::uint64_t acknowledged() const { return acknowledged_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<std::atomic<std::uint64_t>> acknowledged_;
  async::OneshotReceiver<std::monostate> rx_;
  bool done_ = false;
};

inline std::pair<ShutdownSender, ShutdownReceiver> shutdown_signal() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto acknowledged = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto [tx, rx] = async::oneshot<std::monostate>();
  return {ShutdownSender(flag, acknowledged, std::move(tx)), ShutdownReceiver(flag, acknowledged, std::move(rx))};
}

}  // namespace listener
