#include "model-downloader/registry.hpp"

namespace model_downloader {

async::Task<std::optional<DownloadEntry>> DownloadsRegistry::start(std::string key, DownloadEntry entry) const {
  auto guard = co_await state_->mutex.lock();
  std::optional<DownloadEntry> previous;
  if (auto it = state_->entries.find(key); it != state_->entries.end()) {
    previous = std::move(it->second);
    it->second = std::move(entry);
  } else {
    state_->entries.emplace(std::move(key), std::move(entry));
  }
  co_return previous;
}

async::Task<std::optional<DownloadEntry>> DownloadsRegistry::remove(std::string key) const {
  auto guard = co_await state_->mutex.lock();
  auto node = state_->entries.extract(key);
  if (node.empty()) co_return std::nullopt;
  co_return std::move(node.mapped());
}

async::Task<void> DownloadsRegistry::finish(std::string key, std::uint64_t id) const {
  std::optional<DownloadEntry> finished;  // dropped after the lock is released
  {
    auto guard = co_await state_->mutex.lock();
    if (auto it = state_->entries.find(key); it != state_->entries.end() && it->second.id == id) {
      finished = std::move(it->second);
      state_->entries.erase(it);
    }
  }
  if (finished) finished->task.detach();  // the task is ending on its own; dropping must not cancel it
}

async::Task<bool> DownloadsRegistry::contains(std::string key) const {
  auto guard = co_await state_->mutex.lock();
  co_return state_->entries.contains(key);
}

}  // namespace model_downloader
