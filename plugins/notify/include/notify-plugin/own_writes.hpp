#pragma once
// The files the application writes into the vault itself, so that the watcher does not report them: a
// table of vault-relative path texts, each live for 2000 ms after its latest registration, at most 4096
// of them. A registration that would overfill the table waits (its thread sleeps, the table unlocked)
// until the oldest entry expires. Installed as fs-sync's OwnWrites. All members are thread-safe.
#include <fs-sync-plugin/own_writes.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

namespace notify_plugin {

inline constexpr std::size_t kOwnWriteCapacity = 4096;
inline constexpr std::chrono::milliseconds kOwnWriteLifetime{2000};

class OwnWriteTable final : public fs_sync_plugin::OwnWrites {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock and the sleep, replaceable for tests.
  struct Time {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
    };
  };

  OwnWriteTable();
  explicit OwnWriteTable(Time time);

  // Registers the texts (or refreshes them); false, logged as "own_write_batch_exceeds_capacity", for
  // more than 4096 texts, storing none. Blocks while the table has no room for the new ones.
  bool record(const std::vector<std::string>& relative_paths) override;
  // Whether the text was registered less than 2000 ms ago.
  bool holds(const std::string& relative_path);
  void clear();
  std::size_t size();

 private:
  void prune(Clock::time_point now);

  Time time_;
  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> entries_;
};

}  // namespace notify_plugin
