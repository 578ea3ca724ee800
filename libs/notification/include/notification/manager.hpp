#pragma once
// The one place through which the app shows and clears its own notifications. Before a notification
// goes to the popup the manager cuts its texts to their bounds, fills in its source's default icon,
// drops a repeat of a key shown less than 60 s ago, and remembers the key's source (its context, at
// most 256, each for 600 s) so that the user's later action on it can be reported with the source. A
// notification without a key is always shown and never remembered. Ages are taken on the monotonic
// clock the manager is given.
#include <notification-interface/notification.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace notification {

using notification_interface::Notification;
using notification_interface::NotificationSource;

// Where prepared notifications go. Both calls hand their work over without waiting for it.
class NotificationPopup {
 public:
  virtual ~NotificationPopup() = default;
  virtual void popup_show(const Notification& notification) = 0;
  virtual void popup_close_all() = 0;
};

inline constexpr std::chrono::seconds kRepeatWindow{60};
inline constexpr std::chrono::seconds kContextLifetime{600};
inline constexpr std::size_t kContextCapacity = 256;
inline constexpr std::size_t kRecentShowBound = 256;

// The longest texts a notification shows, in bytes of UTF-8 (a longer one is cut at a character and
// ends in "…"): the title (and the event's title shown in its place), the message (and the footer's
// text), and each action label (the main action, the options, the footer's action).
inline constexpr std::size_t kMaxTitleBytes = 256;
inline constexpr std::size_t kMaxMessageBytes = 2048;
inline constexpr std::size_t kMaxLabelBytes = 64;

// The record with those texts cut to their bounds; everything else as it was.
Notification bounded_texts(Notification notification);

class NotificationManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit NotificationManager(std::shared_ptr<NotificationPopup> popup,
                               Clock now = [] { return std::chrono::steady_clock::now(); });

  // Any thread. Logs "skipping_notification" (info; `key`, `duration`) for a repeat. With 256 contexts
  // kept, a new key evicts the oldest context (warn "notification_context_evicted" with that `key`).
  void show(const Notification& notification);
  // Asks the popup to close everything; contexts stay until taken, replaced or expired.
  void clear();
  // Removes the key's context whatever its age: (key, its source; none without a context or source).
  std::pair<std::string, std::optional<NotificationSource>> take_context(const std::string& key);

 private:
  struct RecentShow {
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point shown_at;
  };
  struct Context {
    std::optional<NotificationSource> source;
    std::chrono::steady_clock::time_point created_at;
  };

  std::shared_ptr<NotificationPopup> popup_;
  Clock now_;
  // Lock order: recent shows, then contexts.
  std::mutex recent_mutex_;
  std::unordered_map<std::string, RecentShow> recent_;
  std::uint64_t next_sequence_ = 0;
  std::mutex context_mutex_;
  std::unordered_map<std::string, Context> contexts_;
};

// "59.9s", "1.5ms", "0ns": the shortest exact decimal in the largest unit below the value.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace notification
