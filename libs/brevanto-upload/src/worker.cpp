#include "brevanto-upload/worker.hpp"

#include <base/log.hpp>

namespace brevanto_upload {

UploadWorker::UploadWorker(UploadWorkerOptions options) : options_(std::move(options)) {}

SystemTime UploadWorker::now() const {
  return options_.wall_clock ? options_.wall_clock() : std::chrono::system_clock::now();
}

Status UploadWorker::status() const {
  std::lock_guard hold(status_lock_);
  return status_;
}

void UploadWorker::update_status(const std::function<void(Status&)>& change) {
  std::lock_guard hold(status_lock_);
  change(status_);
}

std::shared_ptr<UploadWorker> upload_worker_new(UploadWorkerOptions options) {
  auto worker = std::make_shared<UploadWorker>(std::move(options));
  worker_refresh_status(*worker);
  return worker;
}

void worker_refresh_status(UploadWorker& worker) {
  const auto config = uploader_config_peek(worker.config_file());
  worker.update_status([&](Status& status) {
    status.enrolled = config.has_value();
    status.blocked = config && config->blocked;
    status.org_name = config ? std::optional(config->org_name) : std::nullopt;
    status.user_name = config ? std::optional(config->user_name) : std::nullopt;
  });
}

void worker_mark_blocked(UploadWorker& worker) {
  auto marked = uploader_config_update(worker.config_file(), [](Config& config) {
    if (config.blocked) return false;
    config.blocked = true;
    return true;
  });
  if (!marked) base::log::warn("brevanto_upload::worker", "brevanto_config_save_failed", {{"error", marked.error().message}});
  worker_refresh_status(worker);
}

}  // namespace brevanto_upload
