#pragma once
// The window manager's per-window records, kept in managed state and keyed by window label. Each
// table has its own lock, held for one lookup, insert or removal; none is held across a window
// operation or a wait.
#include <async/oneshot.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace windows_plugin {

// A map under one mutex. Movable so that it can be placed in managed state once.
template <class V>
class LabelTable {
 public:
  LabelTable() = default;
  LabelTable(LabelTable&& other) noexcept : map_(std::move(other.map_)) {}

  void put(const std::string& label, V value) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(label, std::move(value));
  }
  std::optional<V> take(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = map_.find(label);
    if (found == map_.end()) return std::nullopt;
    auto value = std::move(found->second);
    map_.erase(found);
    return value;
  }
  bool contains(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return map_.contains(label);
  }
  std::optional<V> get(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = map_.find(label);
    if (found == map_.end()) return std::nullopt;
    return found->second;
  }
  // Runs `f` on the label's entry (created when missing) under the lock; `f` makes no window call.
  template <class F>
  auto with(const std::string& label, F&& f) {
    std::lock_guard lock(mutex_);
    return f(map_, label);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, V> map_;
};

// One-shot signals for windows that a show is waiting to see ready.
class WindowReadyWaiters {
 public:
  struct Registration {
    std::uint64_t id;
    async::OneshotReceiver<bool> ready;
  };

  WindowReadyWaiters() = default;
  WindowReadyWaiters(WindowReadyWaiters&& other) noexcept
      : next_id_(other.next_id_.load()), waiters_(std::move(other.waiters_)) {}

  // A newer registration for the same label replaces (and so ends) the earlier one.
  Registration register_waiter(const std::string& label);
  // Removes the label's waiter only when it is still the registration `id`.
  void cancel(const std::string& label, std::uint64_t id);
  // Wakes the label's waiter, whatever its id.
  void notify(const std::string& label);
  // Drops the label's waiter unsignalled (its wait ends at once).
  void forget(const std::string& label);

 private:
  struct Waiter {
    std::uint64_t id;
    async::OneshotSender<bool> sender;
  };
  std::atomic<std::uint64_t> next_id_{0};
  LabelTable<Waiter> waiters_;
};

struct PendingHealthCheck {
  std::string request_id;
  std::optional<async::OneshotSender<bool>> done;
};

// Health checks awaiting an answer, and windows whose front end has not declared itself ready.
// Nothing in the application starts a check: both stay empty, and the commands answer on them.
class WebviewHealthChecks {
 public:
  WebviewHealthChecks() = default;
  WebviewHealthChecks(WebviewHealthChecks&& other) noexcept
      : pending_(std::move(other.pending_)), awaiting_ready_(std::move(other.awaiting_ready_)) {}

  void add_pending(const std::string& label, PendingHealthCheck check) { pending_.put(label, std::move(check)); }
  void await_ready(const std::string& label) {
    std::lock_guard lock(ready_mutex_);
    awaiting_ready_.insert(label);
  }
  // True when the label's pending check had this id; it is then removed and completed.
  bool ack(const std::string& label, const std::string& request_id);
  void mark_ready(const std::string& label) {
    std::lock_guard lock(ready_mutex_);
    awaiting_ready_.erase(label);
  }
  bool awaiting(const std::string& label) const {
    std::lock_guard lock(ready_mutex_);
    return awaiting_ready_.contains(label);
  }
  bool has_pending(const std::string& label) const { return pending_.contains(label); }
  void forget(const std::string& label);

 private:
  LabelTable<PendingHealthCheck> pending_;
  mutable std::mutex ready_mutex_;
  std::unordered_set<std::string> awaiting_ready_;
};

struct WindowFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowFrame&) const = default;
};

struct SavedFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  bool operator==(const SavedFrame&) const = default;
  WindowFrame frame() const { return {x, y, width, height}; }
};

struct SavedFrames : LabelTable<SavedFrame> {};

struct PendingFrames : LabelTable<WindowFrame> {
  // Takes the label's frame when its size is within 1.0 of (width, height) on both axes.
  std::optional<WindowFrame> take_if_size_matches(const std::string& label, double width, double height);
};

struct WindowExpansion {
  double previous_width = 0;
  double expanded_width = 0;
  bool expand_left = false;
  bool operator==(const WindowExpansion&) const = default;
};

struct WindowExpansions : LabelTable<std::vector<WindowExpansion>> {
  void push(const std::string& label, WindowExpansion record);
  std::optional<WindowExpansion> pop(const std::string& label);
};

}  // namespace windows_plugin
