#pragma once
// While a session is recorded, the team backend's clock is sampled every 5 s (POST "/time", no
// credential) and each sample appended to the session's clock.jsonl. A client is kept per base URL
// (the saved api_url, else the default base) and warmed up with one discarded exchange. Failures are
// logged at DEBUG ("brevanto_clock_probe_failed") and never mark the device blocked.
#include "brevanto-upload/api_client.hpp"
#include "brevanto-upload/clock_log.hpp"
#include "brevanto-upload/worker.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brevanto_upload {

inline constexpr auto kClockProbeEvery = std::chrono::seconds(5);

struct TimeReply {
  double t2 = 0;
  double t3 = 0;
};
constexpr auto json_schema(json::tag<TimeReply>) {
  return json::record<TimeReply>("Reply", json::field("t2", &TimeReply::t2), json::field("t3", &TimeReply::t3));
}

// One timed exchange.
async::Task<std::expected<ClockSample, ApiError>> time_probe(ApiClient client);

// The session being recorded now (a UUID), or none.
using RecordedSession = std::function<std::optional<std::string>()>;

// Never returns.
async::Task<void> clock_probe_loop(std::shared_ptr<UploadWorker> worker, RecordedSession recorded);

}  // namespace brevanto_upload
