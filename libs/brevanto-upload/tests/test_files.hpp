#pragma once
// Helpers of the uploader's tests: a token store in memory, a log that keeps its events, file times.
#include <brevanto-upload/config.hpp>

#include <base/log.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brevanto_upload::testing {

struct MemoryTokens {
  std::mutex mutex;
  std::optional<std::string> token;
  bool fail = false;
};

inline DeviceTokenStore memory_tokens(std::shared_ptr<MemoryTokens> tokens) {
  return {[tokens]() -> std::expected<std::optional<std::string>, std::string> {
            std::lock_guard hold(tokens->mutex);
            if (tokens->fail) return std::unexpected(std::string("keyring locked"));
            return tokens->token;
          },
          [tokens](const std::string& token) -> std::expected<void, std::string> {
            std::lock_guard hold(tokens->mutex);
            if (tokens->fail) return std::unexpected(std::string("keyring locked"));
            tokens->token = token;
            return {};
          }};
}

class KeptLog : public base::log::Subscriber {
 public:
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event& event) override {
    std::lock_guard hold(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> names() {
    std::lock_guard hold(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.name);
    return out;
  }
  std::size_t count(std::string_view name) {
    std::size_t n = 0;
    for (const auto& each : names()) n += each == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<base::log::Event> events_;
};

// Installs a KeptLog for the scope.
struct ScopedLog {
  std::shared_ptr<KeptLog> log = std::make_shared<KeptLog>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(log);
  ~ScopedLog() { base::log::set_subscriber(previous); }
};

// Sets a file's modification time to a system time (nanoseconds kept).
inline void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  struct timespec times[2] = {{secs.count(), nanos.count()}, {secs.count(), nanos.count()}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::chrono::system_clock::time_point unix_ms_time(std::uint64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace brevanto_upload::testing
