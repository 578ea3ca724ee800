#include "local-stt-plugin/download_pollers.hpp"

#include <async/select.hpp>

#include <algorithm>

namespace local_stt_plugin {

DownloadPollers::DownloadPollers()
    : registry_(std::make_shared<Registry>()), permits_(std::make_shared<async::Semaphore>(kPollerLimit)) {}

std::optional<DownloadPollerGuard> DownloadPollers::register_model(const local_model::LocalModel& model) const {
  std::lock_guard lock(registry_->mutex);
  auto& entries = registry_->entries;
  if (entries.contains(model)) return std::nullopt;
  if (entries.size() >= limit_) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
    oldest->second.first.cancel();
    entries.erase(oldest);
  }
  const auto sequence = registry_->next_sequence++;
  async::CancelToken token;
  entries.emplace(model, std::pair{token, sequence});
  return DownloadPollerGuard(registry_, permits_, token, sequence, model);
}

bool DownloadPollers::cancel_model(const local_model::LocalModel& model) const {
  std::optional<async::CancelToken> token;
  {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->entries.find(model);
    if (it == registry_->entries.end()) return false;
    token = it->second.first;
    registry_->entries.erase(it);
  }
  token->cancel();
  return true;
}

bool DownloadPollers::is_registered(const local_model::LocalModel& model) const {
  std::lock_guard lock(registry_->mutex);
  return registry_->entries.contains(model);
}

std::size_t DownloadPollers::registered() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->entries.size();
}

DownloadPollerGuard::DownloadPollerGuard(std::shared_ptr<DownloadPollers::Registry> registry,
                                         std::shared_ptr<async::Semaphore> permits, async::CancelToken token,
                                         std::uint64_t sequence, local_model::LocalModel model)
    : registry_(std::move(registry)), permits_(std::move(permits)), token_(std::move(token)), sequence_(sequence),
      model_(model) {}

DownloadPollerGuard::DownloadPollerGuard(DownloadPollerGuard&& other) noexcept
    : registry_(std::move(other.registry_)), permits_(std::move(other.permits_)), token_(other.token_),
      sequence_(other.sequence_), model_(other.model_) {}

DownloadPollerGuard::~DownloadPollerGuard() {
  if (!registry_) return;  // moved from
  std::lock_guard lock(registry_->mutex);
  auto it = registry_->entries.find(model_);
  if (it != registry_->entries.end() && it->second.second == sequence_) registry_->entries.erase(it);
}

async::Task<std::optional<async::SemaphorePermit>> DownloadPollerGuard::acquire_permit() const {
  if (token_.is_cancelled()) co_return std::nullopt;
  auto permits = permits_;
  auto outcome = co_await async::select(token_.cancelled(), permits->acquire());
  if (outcome.index() == 0) co_return std::nullopt;
  co_return std::get<1>(std::move(outcome));
}

}  // namespace local_stt_plugin
