#include "model-downloader/task_join.hpp"

#include <async/clock.hpp>
#include <async/select.hpp>
#include <base/log.hpp>

namespace model_downloader {

async::Task<std::optional<bool>> join_download_task(async::JoinHandle<bool> handle, std::string_view context,
                                                    std::chrono::milliseconds slow_after) {
  std::expected<bool, async::JoinError> joined;
  // A join that loses the race takes nothing from the task, so it can be waited for again.
  auto first = co_await async::select_fair(handle.join(), async::sleep(slow_after));
  if (first.index() == 0) {
    joined = std::get<0>(std::move(first));
  } else {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slow_after).count();
    base::log::warn("model_downloader::task_join", "model_download_task_join_slow",
                    {{"context", context}, {"corvane.timeout_s", static_cast<std::uint64_t>(seconds)}});
    joined = co_await handle.join();
  }
  if (!joined) {
    base::log::warn("model_downloader::task_join", "model_download_task_join_failed",
                    {{"context", context}, {"error", joined.error().to_string()}});
    co_return std::nullopt;
  }
  co_return *joined;
}

}  // namespace model_downloader
