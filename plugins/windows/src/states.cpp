#include "windows-plugin/states.hpp"

#include <cmath>

namespace windows_plugin {

WindowReadyWaiters::Registration WindowReadyWaiters::register_waiter(const std::string& label) {
  const auto id = next_id_.fetch_add(1);
  auto [sender, receiver] = async::oneshot<bool>();
  // The replaced sender is dropped outside the lock, ending the earlier wait.
  auto replaced = waiters_.with(label, [&](auto& map, const std::string& key) -> std::optional<Waiter> {
    std::optional<Waiter> old;
    if (auto found = map.find(key); found != map.end()) old = std::move(found->second);
    map.insert_or_assign(key, Waiter{id, std::move(sender)});
    return old;
  });
  return {id, std::move(receiver)};
}

void WindowReadyWaiters::cancel(const std::string& label, std::uint64_t id) {
  std::optional<Waiter> dropped = waiters_.with(label, [&](auto& map, const std::string& key) -> std::optional<Waiter> {
    auto found = map.find(key);
    if (found == map.end() || found->second.id != id) return std::nullopt;
    auto waiter = std::move(found->second);
    map.erase(found);
    return waiter;
  });
}

void WindowReadyWaiters::notify(const std::string& label) {
  if (auto waiter = waiters_.take(label)) (void)std::move(waiter->sender).send(true);
}

void WindowReadyWaiters::forget(const std::string& label) { (void)waiters_.take(label); }

bool WebviewHealthChecks::ack(const std::string& label, const std::string& request_id) {
  auto matched = pending_.with(label, [&](auto& map, const std::string& key) -> std::optional<PendingHealthCheck> {
    auto found = map.find(key);
    if (found == map.end() || found->second.request_id != request_id) return std::nullopt;
    auto check = std::move(found->second);
    map.erase(found);
    return check;
  });
  if (!matched) return false;
  if (matched->done) (void)std::move(*matched->done).send(true);
  return true;
}

void WebviewHealthChecks::forget(const std::string& label) {
  mark_ready(label);
  (void)pending_.take(label);
}

std::optional<WindowFrame> PendingFrames::take_if_size_matches(const std::string& label, double width, double height) {
  return with(label, [&](auto& map, const std::string& key) -> std::optional<WindowFrame> {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    if (!(std::abs(found->second.width - width) < 1.0 && std::abs(found->second.height - height) < 1.0))
      return std::nullopt;
    auto frame = found->second;
    map.erase(found);
    return frame;
  });
}

void WindowExpansions::push(const std::string& label, WindowExpansion record) {
  with(label, [&](auto& map, const std::string& key) { map[key].push_back(record); });
}

std::optional<WindowExpansion> WindowExpansions::pop(const std::string& label) {
  return with(label, [&](auto& map, const std::string& key) -> std::optional<WindowExpansion> {
    auto found = map.find(key);
    if (found == map.end() || found->second.empty()) return std::nullopt;
    auto record = found->second.back();
    found->second.pop_back();
    if (found->second.empty()) map.erase(found);
    return record;
  });
}

}  // namespace windows_plugin
