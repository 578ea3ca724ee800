#pragma once
// The links that wait for the front end: deep links that launched the app (`PendingDeepLinks`) and
// share-open requests, each under a fresh pending id (a version-4 UUID; `PendingShareOpens`). Both
// hold at most 32 entries (a 33rd evicts the oldest), each for 120 s (expiry is checked at the start
// of every operation, on the clock they are given). A lock broken by an operation that ended
// abnormally makes every later operation report Unavailable.
#include "deeplink2-plugin/links.hpp"
#include "deeplink2-plugin/share_open.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace deeplink2_plugin {

inline constexpr std::size_t kMaxPendingEntries = 32;
inline constexpr std::chrono::seconds kPendingLifetime{120};

// The commands' error texts.
inline constexpr std::string_view kDeepLinkQueueUnavailable = "pending deep-link queue unavailable";
inline constexpr std::string_view kShareOpenQueueUnavailable = "pending shared-note queue unavailable";

struct QueueUnavailable {};

using PendingClock = std::function<std::chrono::steady_clock::time_point()>;

namespace detail {

// A first-in, first-out list of values that expire `kPendingLifetime` after they were queued.
template <class T>
class ExpiringQueue {
 public:
  struct Entry {
    T value;
    std::chrono::steady_clock::time_point expires_at;
  };

  explicit ExpiringQueue(PendingClock now) : now_(std::move(now)) {}

  // Runs `body(entries, now)` with the lock held after dropping what has expired; an exception that
  // leaves it breaks the lock for good.
  template <class F>
  auto locked(F body) -> std::expected<decltype(body(std::declval<std::deque<Entry>&>(), std::chrono::steady_clock::time_point{})),
                                                QueueUnavailable> {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (broken_) return std::unexpected(QueueUnavailable{});
    try {
      std::erase_if(entries_, [&](const Entry& e) { return e.expires_at <= now; });
      if constexpr (std::is_void_v<decltype(body(entries_, now))>) {
        body(entries_, now);
        return {};
      } else {
        return body(entries_, now);
      }
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // Appends `value` (evicting the oldest entries down to 31 first).
  static void append(std::deque<Entry>& entries, T value, std::chrono::steady_clock::time_point now) {
    while (entries.size() >= kMaxPendingEntries) entries.pop_front();
    entries.push_back({std::move(value), now + kPendingLifetime});
  }

 private:
  PendingClock now_;
  std::mutex mutex_;
  bool broken_ = false;
  std::deque<Entry> entries_;
};

}  // namespace detail

inline PendingClock steady_pending_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// Deep links that launched the app, until the front end takes them. No de-duplication: the same link
// queued twice is returned twice.
class PendingDeepLinks {
 public:
  explicit PendingDeepLinks(PendingClock now = steady_pending_clock()) : queue_(std::move(now)) {}

  std::expected<void, QueueUnavailable> push(DeepLink link);
  // Every queued link, oldest first; the queue is empty afterwards.
  std::expected<std::vector<DeepLink>, QueueUnavailable> take_all();

 private:
  detail::ExpiringQueue<DeepLink> queue_;
};

class PendingShareOpens {
 public:
  explicit PendingShareOpens(PendingClock now = steady_pending_clock()) : queue_(std::move(now)) {}

  // The new pending id.
  std::expected<std::string, QueueUnavailable> push(ShareOpenRequest request);
  // The pending ids, oldest first.
  std::expected<std::vector<std::string>, QueueUnavailable> list();
  // Removes and returns the request under `pending_id`; none for an unknown, taken, expired or
  // malformed id (a malformed one does not touch the queue).
  std::expected<std::optional<ShareOpenRequest>, QueueUnavailable> take(std::string_view pending_id);

 private:
  struct Pending {
    ShareOpenRequest request;
    std::string pending_id;
  };
  detail::ExpiringQueue<Pending> queue_;
};

}  // namespace deeplink2_plugin
