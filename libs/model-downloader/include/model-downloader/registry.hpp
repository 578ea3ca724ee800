#pragma once
// The downloads in flight, at most one per model key. Every operation takes the asynchronous mutex
// for one map operation; none waits for, cancels or deletes anything.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <async/cancel.hpp>
#include <async/mutex.hpp>
#include <async/task.hpp>

namespace model_downloader {

struct DownloadEntry {
  std::filesystem::path temp_path;
  // The task's result: whether it reported its own terminal status (completed or failed).
  async::JoinHandle<bool> task;
  async::CancelToken cancel;
  std::uint64_t id = 0;
};

// A shared handle: copies refer to one map.
class DownloadsRegistry {
 public:
  // Registers the entry and hands back the one it replaces (still running: stopping it is the caller's).
  async::Task<std::optional<DownloadEntry>> start(std::string key, DownloadEntry entry) const;
  async::Task<std::optional<DownloadEntry>> remove(std::string key) const;
  // Removes the key's entry only while it carries `id` (a newer download of the model stays).
  async::Task<void> finish(std::string key, std::uint64_t id) const;
  async::Task<bool> contains(std::string key) const;

 private:
  struct State {
    async::Mutex mutex;
    std::unordered_map<std::string, DownloadEntry> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace model_downloader
