#pragma once
// Waiting for a download task that was told to stop: one warning when it takes longer than
// `slow_after`, an abnormal end logged and swallowed, no limit of its own.
#include <chrono>
#include <optional>
#include <string_view>

#include <async/task.hpp>

namespace model_downloader {

// The task's result, or nothing when it ended abnormally (panicked or cancelled by the runtime).
async::Task<std::optional<bool>> join_download_task(async::JoinHandle<bool> handle, std::string_view context,
                                                    std::chrono::milliseconds slow_after);

}  // namespace model_downloader
