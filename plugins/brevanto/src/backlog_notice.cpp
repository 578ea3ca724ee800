#include "backlog_notice.hpp"

#include "notices.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>

namespace brevanto_plugin {

async::Task<void> upload_backlog_notice(host::AppHandle app, std::shared_ptr<brevanto_upload::UploadWorker> worker) {
  BacklogNotice notice;
  for (;;) {
    co_await async::sleep(kBacklogCheckEvery);
    const auto now = worker->now();
    std::optional<std::uint64_t> now_ms;
    if (now.time_since_epoch().count() >= 0) now_ms = brevanto_upload::system_time_unix_ms(now);
    auto due = notice.check(brevanto_upload::worker_status(*worker), now_ms);
    if (!due) continue;
    if (auto shown = show_notification(app, std::move(*due)); !shown)
      base::log::warn("brevanto_plugin::backlog", "brevanto_backlog_notification_failed", {{"error", shown.error()}});
  }
}

}  // namespace brevanto_plugin
