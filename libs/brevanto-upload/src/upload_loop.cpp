#include "brevanto-upload/upload.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <limits>

namespace brevanto_upload {

std::chrono::seconds upload_delay(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds(60);
  const auto delay = std::chrono::seconds(60) * (1u << std::min<std::uint32_t>(failures, 5));
  return std::min<std::chrono::seconds>(delay, std::chrono::seconds(1800));
}

async::Task<void> upload_loop(std::shared_ptr<UploadWorker> worker) {
  std::uint32_t failures = 0;
  for (;;) {
    std::expected<void, ApiError> outcome;
    try {
      outcome = co_await upload_pass(worker);
    } catch (const boost::system::system_error& error) {
      if (error.code() == boost::asio::error::operation_aborted) throw;  // the runtime stops the task
      outcome = std::unexpected(ApiError::io(error.what()));
    } catch (const std::exception& error) {
      // A pass that threw still counts as a failed pass: the uploads go on after the back-off.
      outcome = std::unexpected(ApiError::io(error.what()));
    }
    if (outcome) {
      failures = 0;
    } else {
      if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
      const auto text = api_error_text(outcome.error());
      base::log::warn("brevanto_upload::worker", "brevanto_upload_pass_failed", {{"error", text}, {"failures", failures}});
      worker->update_status([&](Status& status) { status.last_error = text; });
    }
    co_await async::timeout(upload_delay(failures), worker->wake().notified());
  }
}

}  // namespace brevanto_upload
