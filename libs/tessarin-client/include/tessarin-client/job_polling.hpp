#pragma once
// Polling a provider's transcription job: the first check at once, a fixed wait after every
// check that finds the job unfinished, at most a number of checks, then the timeout failure. A
// failed or erroneous check ends the polling at once; nothing is retried.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client {

struct PollingConfig {
  std::string timeout_message;
  async::Duration interval;
  std::uint64_t max_attempts = 0;
};

// "polling timed out", 2 s, 300 attempts.
inline PollingConfig polling_config_default() { return {"polling timed out", std::chrono::seconds(2), 300}; }
// The default with another wait and time-out text; the attempt limit stays.
inline PollingConfig polling_config_with(async::Duration interval, std::string timeout_message) {
  auto config = polling_config_default();
  config.interval = interval;
  config.timeout_message = std::move(timeout_message);
  return config;
}

namespace poll {
struct Done {
  tessarin_interface::BatchResponse response;
};
struct Pending {};
struct Failed {
  std::string message;
  bool retryable = false;
};
}  // namespace poll
// What one check found: done, not yet, the job failed (ProviderFailure), or the check's own error.
using PollOutcome = std::variant<poll::Done, poll::Pending, poll::Failed, SttClientError>;
using PollCheck = std::function<async::Task<PollOutcome>()>;

SttClientError provider_failure(std::string message, bool retryable);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> poll_until_done(PollingConfig config,
                                                                                            PollCheck check);

}  // namespace tessarin_client
