#pragma once
// Async mutexes by name: holders of one key run one after another (in arrival order), other keys do
// not wait. A key's mutex lives while someone holds or waits for it.
#include <async/core.hpp>
#include <async/mutex.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace transcription_plugin {

class KeyedMutex {
 public:
  class Guard {
   public:
    Guard(std::shared_ptr<async::Mutex> mutex, async::MutexGuard permit)
        : mutex_(std::move(mutex)), permit_(std::move(permit)) {}

   private:
    std::shared_ptr<async::Mutex> mutex_;  // declared first: outlives the permit
    async::MutexGuard permit_;
  };

  async::Task<Guard> lock(std::string key);

 private:
  std::shared_ptr<async::Mutex> mutex_of(const std::string& key);

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<async::Mutex>> mutexes_;
};

}  // namespace transcription_plugin
