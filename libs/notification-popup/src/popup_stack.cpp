#include "notification-popup/popup_stack.hpp"

#include <algorithm>

namespace notification_popup {

namespace {

constexpr std::int32_t kRightOffset = 384;
constexpr std::int32_t kTopOffset = 15;
constexpr std::int32_t kGap = 10;

bool has_options(const Notification& n) { return n.options && !n.options->empty(); }

}  // namespace

PopupStack::PopupStack(PopupSurfaces& surfaces, std::shared_ptr<PopupHandlers> handlers, PopupClocks clocks)
    : surfaces_(surfaces), handlers_(std::move(handlers)), clocks_(std::move(clocks)) {}

Rect PopupStack::work_area() { return surfaces_.work_area().value_or(kFallbackWorkArea); }

void PopupStack::show(const Notification& notification) {
  const std::string key = popup_key(notification);
  if (auto same = std::ranges::find(entries_, key, &PopupEntry::key); same != entries_.end()) {
    const auto window = same->window;
    entries_.erase(same);
    surfaces_.destroy(window);
  }
  while (entries_.size() >= kMostShown) close(entries_.front().key, CloseReason::evicted);

  const Rect area = work_area();
  std::int32_t offset = kTopOffset;
  for (const auto& e : entries_) offset += e.layout.height + kGap;
  PopupEntry entry{.notification = notification, .key = key, .layout = collapsed_layout(notification)};
  const Rect frame{area.x + area.width - kRightOffset, area.y + offset, entry.layout.width, entry.layout.height};
  entry.window = surfaces_.create(entry.notification, frame);
  if (entry.window == 0) {
    place();
    return;
  }
  if (auto total = popup_timeout_of(notification)) entry.timeout.emplace(*total, clocks_.now());
  entries_.push_back(std::move(entry));
  place();
}

void PopupStack::close_all() {
  std::vector<std::string> keys;
  for (const auto& e : entries_) keys.push_back(e.key);
  for (const auto& key : keys) close(key, CloseReason::evicted);
}

void PopupStack::close(const std::string& key, CloseReason reason) {
  auto it = std::ranges::find(entries_, key, &PopupEntry::key);
  if (it == entries_.end()) return;
  const auto window = it->window;
  entries_.erase(it);
  if (reason == CloseReason::dismissed) handlers_->fire(PopupAction::dismiss, key);
  if (reason == CloseReason::timed_out) handlers_->fire(PopupAction::timeout, key);
  surfaces_.destroy(window);
  place();
}

void PopupStack::place() {
  const Rect area = work_area();
  std::int32_t y = area.y + kTopOffset;
  for (const auto& e : entries_) {
    surfaces_.move(e.window, {area.x + area.width - kRightOffset, y, e.layout.width, e.layout.height});
    y += e.layout.height + kGap;
  }
}

PopupEntry* PopupStack::find_mut(PopupWindowId window) {
  auto it = std::ranges::find(entries_, window, &PopupEntry::window);
  return it == entries_.end() ? nullptr : &*it;
}

const PopupEntry* PopupStack::find(PopupWindowId window) const {
  auto it = std::ranges::find(entries_, window, &PopupEntry::window);
  return it == entries_.end() ? nullptr : &*it;
}

void PopupStack::click(PopupWindowId window, std::int32_t x, std::int32_t y) {
  auto* entry = find_mut(window);
  if (!entry) return;
  const std::string key = entry->key;
  auto act = [&](PopupAction action) {
    handlers_->fire(action, key);
    close(key, CloseReason::handled);
  };
  switch (popup_hit_test(entry->layout, entry->notification, x, y)) {
    case PopupHit::close: return close(key, CloseReason::dismissed);
    case PopupHit::action: return act(PopupAction::accept);
    case PopupHit::options: return open_options(*entry);
    case PopupHit::footer: return act(PopupAction::footer_action);
    case PopupHit::show_less: return toggle_details(*entry);
    case PopupHit::body:
      if (has_options(entry->notification)) return open_options(*entry);
      if (entry->expanded || popup_can_expand(entry->notification)) return toggle_details(*entry);
      return act(PopupAction::confirm);
  }
}

void PopupStack::toggle_details(PopupEntry& entry) {
  if (!entry.expanded && !popup_can_expand(entry.notification)) return;
  entry.expanded = !entry.expanded;
  entry.layout = entry.expanded ? popup_layout(entry.notification, true) : collapsed_layout(entry.notification);
  if (entry.timeout) {
    if (entry.expanded) entry.timeout->pause(clocks_.now());
    else if (!entry.hovered) entry.timeout->resume(clocks_.now());
  }
  const auto window = entry.window;
  place();
  surfaces_.redraw(window);
}

PopupLayout PopupStack::collapsed_layout(const Notification& notification) {
  // The status line as first shown: a countdown's words are longest at its start.
  const auto text = popup_status_text(notification, popup_timeout_of(notification), clocks_.unix_now());
  const auto width = popup_layout(notification, false).message.width;
  return popup_layout(notification, false, surfaces_.text_height(text, width));
}

void PopupStack::open_options(const PopupEntry& entry) {
  if (!has_options(entry.notification)) return;
  std::vector<std::string> items = *entry.notification.options;
  items.emplace_back(kCreateNewNoteLabel);
  surfaces_.show_options(entry.window, entry.key, items);
}

void PopupStack::option_chosen(const std::string& key, std::int32_t index) {
  auto it = std::ranges::find(entries_, key, &PopupEntry::key);
  if (it == entries_.end() || index < 0 || !has_options(it->notification) ||
      static_cast<std::size_t>(index) > it->notification.options->size())
    return;
  handlers_->fire_option_selected(key, index);
  close(key, CloseReason::handled);
}

void PopupStack::pointer_entered(PopupWindowId window) {
  auto* entry = find_mut(window);
  if (!entry || entry->hovered) return;
  entry->hovered = true;
  if (!entry->expanded && entry->timeout) entry->timeout->pause(clocks_.now());
  surfaces_.redraw(window);
}

void PopupStack::pointer_left(PopupWindowId window) {
  auto* entry = find_mut(window);
  if (!entry || !entry->hovered) return;
  entry->hovered = false;
  if (!entry->expanded && entry->timeout) entry->timeout->resume(clocks_.now());
  surfaces_.redraw(window);
}

void PopupStack::tick(PopupWindowId window) {
  auto* entry = find_mut(window);
  if (!entry) return;
  const auto now = clocks_.now();
  if ((entry->timeout && entry->timeout->running() && entry->timeout->expired(now)) ||
      start_time_passed(entry->notification, clocks_.unix_now())) {
    const std::string key = entry->key;
    return close(key, CloseReason::timed_out);
  }
  surfaces_.redraw(window);
}

}  // namespace notification_popup
