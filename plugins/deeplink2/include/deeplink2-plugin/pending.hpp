#pragma once
// Share-open requests waiting for the front end, each under a fresh pending id (a version-4 UUID):
// at most 32 (a 33rd evicts the oldest), each for 120 s (expiry is checked at the start of every
// operation). A lock broken by an operation that ended abnormally makes every later operation
// report Unavailable.
#include "deeplink2-plugin/share_open.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deeplink2_plugin {

inline constexpr std::size_t kMaxPendingEntries = 32;
inline constexpr std::chrono::seconds kPendingLifetime{120};

struct QueueUnavailable {
  // The commands' error text.
  static constexpr std::string_view kMessage = "pending shared-note queue unavailable";
};

class PendingShareOpens {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PendingShareOpens(Clock now = [] { return std::chrono::steady_clock::now(); });

  // The new pending id.
  std::expected<std::string, QueueUnavailable> push(ShareOpenRequest request);
  // The pending ids, oldest first.
  std::expected<std::vector<std::string>, QueueUnavailable> list();
  // Removes and returns the request under `pending_id`; none for an unknown, taken, expired or
  // malformed id (a malformed one does not touch the queue).
  std::expected<std::optional<ShareOpenRequest>, QueueUnavailable> take(std::string_view pending_id);

 private:
  struct Entry {
    ShareOpenRequest request;
    std::string pending_id;
    std::chrono::steady_clock::time_point expires_at;
  };
  template <class F>
  auto locked(F body) -> decltype(body());

  Clock now_;
  std::mutex mutex_;
  bool broken_ = false;
  std::deque<Entry> entries_;
};

}  // namespace deeplink2_plugin
