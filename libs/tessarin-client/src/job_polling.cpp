#include "tessarin-client/job_polling.hpp"

namespace tessarin_client {

SttClientError provider_failure(std::string message, bool retryable) {
  SttClientError error{SttClientError::Kind::ProviderFailure, std::move(message)};
  error.retryable = retryable;
  return error;
}

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> poll_until_done(PollingConfig config,
                                                                                            PollCheck check) {
  for (std::uint64_t attempt = 1; attempt <= config.max_attempts; ++attempt) {
    auto running = check();
    PollOutcome outcome = co_await std::move(running);
    if (auto* done = std::get_if<poll::Done>(&outcome)) co_return std::move(done->response);
    if (auto* failed = std::get_if<poll::Failed>(&outcome)) {
      co_return std::unexpected(provider_failure(std::move(failed->message), failed->retryable));
    }
    if (auto* error = std::get_if<SttClientError>(&outcome)) co_return std::unexpected(std::move(*error));
    auto wait = async::sleep(config.interval);
    co_await std::move(wait);
  }
  co_return std::unexpected(provider_failure(config.timeout_message, true));
}

}  // namespace tessarin_client
