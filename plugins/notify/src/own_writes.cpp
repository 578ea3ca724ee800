#include "notify-plugin/own_writes.hpp"

#include <base/log.hpp>

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace notify_plugin {

OwnWriteTable::OwnWriteTable() = default;
OwnWriteTable::OwnWriteTable(Time time) : time_(std::move(time)) {}

void OwnWriteTable::prune(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second >= kOwnWriteLifetime; });
}

bool OwnWriteTable::record(const std::vector<std::string>& relative_paths) {
  if (relative_paths.size() > kOwnWriteCapacity) {
    base::log::error("notify", "own_write_batch_exceeds_capacity",
                     {{"count", relative_paths.size()}, {"capacity", kOwnWriteCapacity}});
    return false;
  }
  const std::unordered_set<std::string> distinct(relative_paths.begin(), relative_paths.end());
  for (;;) {
    std::chrono::milliseconds wait{1};
    {
      std::lock_guard lock(mutex_);
      const auto now = time_.now();
      prune(now);
      const auto fresh = std::ranges::count_if(distinct, [&](const std::string& text) { return !entries_.contains(text); });
      if (entries_.size() + static_cast<std::size_t>(fresh) <= kOwnWriteCapacity) {
        for (const auto& text : distinct) entries_[text] = now;
        return true;
      }
      // Until the oldest entry expires.
      std::optional<Clock::duration> soonest;
      for (const auto& [text, at] : entries_) {
        const auto left = kOwnWriteLifetime - (now - at);
        if (!soonest || left < *soonest) soonest = left;
      }
      if (soonest) wait = std::max(wait, std::chrono::ceil<std::chrono::milliseconds>(*soonest));
    }
    time_.sleep(wait);
  }
}

bool OwnWriteTable::holds(const std::string& relative_path) {
  std::lock_guard lock(mutex_);
  prune(time_.now());
  return entries_.contains(relative_path);
}

void OwnWriteTable::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t OwnWriteTable::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace notify_plugin
