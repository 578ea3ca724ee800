#include "deeplink2-plugin/pending.hpp"

#include <base/uuid.hpp>

#include <algorithm>
#include <exception>

namespace deeplink2_plugin {

PendingShareOpens::PendingShareOpens(Clock now) : now_(std::move(now)) {}

// Runs `body` with the lock held after dropping what has expired; an exception that leaves it
// breaks the lock for good.
template <class F>
auto PendingShareOpens::locked(F body) -> decltype(body()) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  if (broken_) return std::unexpected(QueueUnavailable{});
  try {
    std::erase_if(entries_, [&](const Entry& e) { return e.expires_at <= now; });
    return body();
  } catch (...) {
    broken_ = true;
    throw;
  }
}

std::expected<std::string, QueueUnavailable> PendingShareOpens::push(ShareOpenRequest request) {
  const auto expires_at = now_() + kPendingLifetime;
  return locked([&]() -> std::expected<std::string, QueueUnavailable> {
    while (entries_.size() >= kMaxPendingEntries) entries_.pop_front();
    auto id = base::new_uuid_v4();
    if (!id) return std::unexpected(QueueUnavailable{});
    entries_.push_back({std::move(request), *id, expires_at});
    return *id;
  });
}

std::expected<std::vector<std::string>, QueueUnavailable> PendingShareOpens::list() {
  return locked([&]() -> std::expected<std::vector<std::string>, QueueUnavailable> {
    std::vector<std::string> ids;
    for (const auto& entry : entries_) ids.push_back(entry.pending_id);
    return ids;
  });
}

std::expected<std::optional<ShareOpenRequest>, QueueUnavailable> PendingShareOpens::take(std::string_view pending_id) {
  if (!is_lower_hyphenated_uuid(pending_id)) return std::optional<ShareOpenRequest>{};
  return locked([&]() -> std::expected<std::optional<ShareOpenRequest>, QueueUnavailable> {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pending_id == pending_id; });
    if (found == entries_.end()) return std::optional<ShareOpenRequest>{};
    auto request = std::move(found->request);
    entries_.erase(found);
    return std::optional<ShareOpenRequest>(std::move(request));
  });
}

}  // namespace deeplink2_plugin
