#include "deeplink2-plugin/pending.hpp"

#include <base/uuid.hpp>

#include <algorithm>

namespace deeplink2_plugin {

std::expected<void, QueueUnavailable> PendingDeepLinks::push(DeepLink link) {
  using Queue = detail::ExpiringQueue<DeepLink>;
  return queue_.locked([&](auto& entries, auto now) { Queue::append(entries, std::move(link), now); });
}

std::expected<std::vector<DeepLink>, QueueUnavailable> PendingDeepLinks::take_all() {
  return queue_.locked([](auto& entries, auto) {
    std::vector<DeepLink> links;
    links.reserve(entries.size());
    for (auto& entry : entries) links.push_back(std::move(entry.value));
    entries.clear();
    return links;
  });
}

std::expected<std::string, QueueUnavailable> PendingShareOpens::push(ShareOpenRequest request) {
  using Queue = detail::ExpiringQueue<Pending>;
  auto pushed = queue_.locked([&](auto& entries, auto now) -> std::optional<std::string> {
    auto id = base::new_uuid_v4();
    if (!id) return std::nullopt;
    Queue::append(entries, Pending{std::move(request), *id}, now);
    return *id;
  });
  if (!pushed) return std::unexpected(pushed.error());
  if (!*pushed) return std::unexpected(QueueUnavailable{});
  return std::move(**pushed);
}

std::expected<std::vector<std::string>, QueueUnavailable> PendingShareOpens::list() {
  return queue_.locked([](auto& entries, auto) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.value.pending_id);
    return ids;
  });
}

std::expected<std::optional<ShareOpenRequest>, QueueUnavailable> PendingShareOpens::take(std::string_view pending_id) {
  if (!is_lower_hyphenated_uuid(pending_id)) return std::optional<ShareOpenRequest>{};
  return queue_.locked([&](auto& entries, auto) -> std::optional<ShareOpenRequest> {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.value.pending_id == pending_id; });
    if (found == entries.end()) return std::nullopt;
    auto request = std::move(found->value.request);
    entries.erase(found);
    return request;
  });
}

}  // namespace deeplink2_plugin
