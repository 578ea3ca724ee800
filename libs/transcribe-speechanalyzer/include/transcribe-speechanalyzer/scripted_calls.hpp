#pragma once
// The common part of the on-device engines' test fakes: a log of the operations called, and a call
// that runs the operation's handler when one is set, else refuses as this platform does.
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace transcribe_speechanalyzer {

template <class Error>
class ScriptedCalls {
 public:
  // The names of the operations called, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  void record(std::string name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(name));
  }
  template <class F, class... Args>
  auto run(const char* name, F& handler, Args&&... args) -> decltype(handler(std::forward<Args>(args)...)) {
    record(name);
    if (handler) return handler(std::forward<Args>(args)...);
    return std::unexpected(Error::unsupported_platform());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace transcribe_speechanalyzer
