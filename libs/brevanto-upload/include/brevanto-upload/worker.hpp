#pragma once
// The uploader's shared state, one per application run: the sessions root, the configuration file,
// the app version, the `Status` behind its lock, and the wake signal of the upload loop. Shared by the
// upload loop, the clock probe, the backlog notice, the invite poll and the plugin's commands.
#include "brevanto-upload/config.hpp"
#include "brevanto-upload/status.hpp"
#include "brevanto-upload/unix_time.hpp"

#include <async/notify.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace brevanto_upload {

struct UploadWorkerOptions {
  std::filesystem::path sessions_root;  // <vault base>/sessions
  ConfigFile config;                    // <vault base>/brevanto.json and the token store
  std::string app_version;              // sent with the heartbeat
  std::string default_api_base;         // the team backend of an enrolment (and of the probe before one)
  std::function<SystemTime()> wall_clock;  // none: the system clock
};

class UploadWorker {
 public:
  explicit UploadWorker(UploadWorkerOptions options);

  const std::filesystem::path& sessions_root() const { return options_.sessions_root; }
  const ConfigFile& config_file() const { return options_.config; }
  const std::string& app_version() const { return options_.app_version; }
  const std::string& default_api_base() const { return options_.default_api_base; }
  SystemTime now() const;

  // A copy taken under the status lock.
  Status status() const;
  // Changes the status under its lock (short updates only: never a wait or I/O inside).
  void update_status(const std::function<void(Status&)>& change);

  const async::Notify& wake() const { return wake_; }

 private:
  UploadWorkerOptions options_;
  mutable std::mutex status_lock_;
  Status status_;
  async::Notify wake_;
};

// A new worker with an empty status, then worker_refresh_status.
std::shared_ptr<UploadWorker> upload_worker_new(UploadWorkerOptions options);

inline Status worker_status(const UploadWorker& worker) { return worker.status(); }
// Copies enrolled, blocked, org_name and user_name from the saved configuration into the status.
void worker_refresh_status(UploadWorker& worker);
// Marks the saved configuration blocked (after a "device not authorized"), then refreshes the
// status. A failed save is logged WARN "brevanto_config_save_failed"; nothing is returned.
void worker_mark_blocked(UploadWorker& worker);
// Ends the upload loop's current wait, or its next one (one stored permit).
inline void wake_upload_worker(const UploadWorker& worker) { worker.wake().notify_one(); }

}  // namespace brevanto_upload
