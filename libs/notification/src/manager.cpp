#include "notification/manager.hpp"

#include <base/log.hpp>
#include <base/utf8.hpp>

#include <algorithm>

namespace notification {

namespace {

constexpr std::string_view kTarget = "notification";

std::chrono::nanoseconds age(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point then) {
  return now > then ? std::chrono::nanoseconds(now - then) : std::chrono::nanoseconds(0);
}

void bound_text(std::string& text, std::size_t max_bytes) {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (text.size() <= max_bytes) return;
  text.resize(base::truncate_utf8(text, max_bytes - kEllipsis.size()).size());
  text += kEllipsis;
}

}  // namespace

Notification bounded_texts(Notification n) {
  bound_text(n.title, kMaxTitleBytes);
  if (n.event_details) bound_text(n.event_details->what, kMaxTitleBytes);
  bound_text(n.message, kMaxMessageBytes);
  if (n.action_label) bound_text(*n.action_label, kMaxLabelBytes);
  if (n.options) {
    for (auto& option : *n.options) bound_text(option, kMaxLabelBytes);
  }
  if (n.footer) {
    bound_text(n.footer->text, kMaxMessageBytes);
    bound_text(n.footer->action_label, kMaxLabelBytes);
  }
  return n;
}

std::string format_duration(std::chrono::nanoseconds duration) {
  const std::int64_t ns = std::max<std::int64_t>(duration.count(), 0);
  struct Unit {
    std::int64_t size;
    int digits;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const auto& unit : kUnits) {
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = std::to_string(ns / unit.size);
    if (unit.digits > 0 && ns % unit.size != 0) {
      std::string digits = std::to_string(ns % unit.size);
      digits.insert(0, static_cast<std::size_t>(unit.digits) - digits.size(), '0');
      digits.erase(digits.find_last_not_of('0') + 1);
      text += "." + digits;
    }
    return text + unit.suffix;
  }
  return "0ns";
}

NotificationManager::NotificationManager(std::shared_ptr<NotificationPopup> popup, Clock now)
    : popup_(std::move(popup)), now_(std::move(now)) {}

void NotificationManager::show(const Notification& notification) {
  Notification prepared = bounded_texts(notification);
  if (!prepared.icon && prepared.source) prepared.icon = prepared.source->default_icon();
  if (!prepared.key) {
    popup_->popup_show(prepared);
    return;
  }
  const std::string& key = *prepared.key;
  {
    std::lock_guard recent_lock(recent_mutex_);
    const auto now = now_();
    std::erase_if(recent_, [&](const auto& entry) { return age(now, entry.second.shown_at) >= kRepeatWindow; });
    if (auto repeat = recent_.find(key); repeat != recent_.end()) {
      base::log::info(kTarget, "skipping_notification",
                      {{"key", key}, {"duration", format_duration(age(now, repeat->second.shown_at))}});
      return;
    }
    {
      std::lock_guard context_lock(context_mutex_);
      const auto now2 = now_();
      std::erase_if(contexts_, [&](const auto& entry) { return age(now2, entry.second.created_at) >= kContextLifetime; });
      auto existing = contexts_.find(key);
      if (existing == contexts_.end() && contexts_.size() >= kContextCapacity) {
        // Full: the oldest context gives way, so that the notification is shown.
        auto oldest = std::min_element(contexts_.begin(), contexts_.end(), [](const auto& a, const auto& b) {
          return a.second.created_at < b.second.created_at;
        });
        base::log::warn(kTarget, "notification_context_evicted", {{"key", oldest->first}});
        contexts_.erase(oldest);
      }
      contexts_.insert_or_assign(key, Context{prepared.source, now2});
    }
    recent_.insert_or_assign(key, RecentShow{next_sequence_++, now});
    while (recent_.size() > kRecentShowBound) {
      auto least = std::min_element(recent_.begin(), recent_.end(), [](const auto& a, const auto& b) {
        return a.second.sequence < b.second.sequence;
      });
      recent_.erase(least);
    }
  }
  popup_->popup_show(prepared);
}

void NotificationManager::clear() { popup_->popup_close_all(); }

std::pair<std::string, std::optional<NotificationSource>> NotificationManager::take_context(const std::string& key) {
  std::lock_guard lock(context_mutex_);
  auto found = contexts_.find(key);
  if (found == contexts_.end()) return {key, std::nullopt};
  auto source = std::move(found->second.source);
  contexts_.erase(found);
  return {key, std::move(source)};
}

}  // namespace notification
