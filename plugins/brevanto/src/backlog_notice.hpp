#pragma once
// Hourly: when the oldest waiting recording has waited a day, a notification, at most once a day.
#include <brevanto-upload/worker.hpp>
#include <host/app_handle.hpp>

#include <async/task.hpp>

#include <memory>

namespace brevanto_plugin {

inline constexpr auto kBacklogCheckEvery = std::chrono::seconds(3600);

async::Task<void> upload_backlog_notice(host::AppHandle app, std::shared_ptr<brevanto_upload::UploadWorker> worker);

}  // namespace brevanto_plugin
