#include "transcription-plugin/keyed_mutex.hpp"

#include <async/task.hpp>

namespace transcription_plugin {

std::shared_ptr<async::Mutex> KeyedMutex::mutex_of(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::erase_if(mutexes_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = mutexes_[key];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<async::Mutex>();
    slot = mutex;
  }
  return mutex;
}

async::Task<KeyedMutex::Guard> KeyedMutex::lock(std::string key) {
  auto mutex = mutex_of(key);
  auto permit = co_await mutex->lock();
  co_return Guard(std::move(mutex), std::move(permit));
}

}  // namespace transcription_plugin
