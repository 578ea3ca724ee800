#include "listener/finalize.hpp"

#include <base/log.hpp>

#include "listener/response_times.hpp"

namespace listener {

using tessarin_interface::StreamResponse;

namespace {

bool is_finalize_result(const StreamResponse& response) {
  const auto* transcript = std::get_if<tessarin_interface::TranscriptResponse>(&response);
  return transcript && transcript->from_finalize;
}

}  // namespace

async::Task<std::vector<StreamResponse>> finalize_and_collect(std::optional<StreamResponse> pending_response,
                                                              ResponseSource& responses, FinalizeHandle& handle,
                                                              std::uint64_t started_unix_millis,
                                                              double time_offset_secs) {
  auto request = handle.request_finalize();
  auto requested = co_await async::timeout(kFinalizeRequestLimit, std::move(request));
  if (!requested) base::log::warn(kStreamLogTarget, "provider_finalize_timed_out");

  const std::uint64_t expected_count = handle.expected_count();
  std::vector<StreamResponse> collected;
  std::uint64_t finalize_count = 0;
  if (pending_response) {
    if (is_finalize_result(*pending_response)) ++finalize_count;
    collected.push_back(std::move(*pending_response));
  }
  if (expected_count != 0 && finalize_count >= expected_count) co_return collected;

  const auto deadline = async::Clock::global().now() + kFinalResponseWait;
  for (;;) {
    auto item = co_await responses.next_within(deadline);
    if (!item) {
      base::log::warn(kStreamLogTarget, "break_timeout", {{"corvane.timeout.reached", true}});
      break;
    }
    if (!*item) {
      base::log::info(kStreamLogTarget, "break_from_finalize", {{"corvane.stream.ended", true}});
      break;
    }
    auto& next = **item;
    if (!next) {
      base::log::warn(kStreamLogTarget, "break_from_finalize", {{"error.message", next.error()}});
      break;
    }
    auto& response = *next;
    if (is_finalize_result(response)) ++finalize_count;
    shift_response_times(response, time_offset_secs);
    stamp_started_unix_millis(response, started_unix_millis);
    collected.push_back(std::move(response));
    if (expected_count != 0 && finalize_count >= expected_count) {
      base::log::info(kStreamLogTarget, "break_from_finalize",
                      {{"finalize_count", finalize_count}, {"expected_count", expected_count}});
      break;
    }
    if (collected.size() >= kFinalResponseLimit) {
      base::log::warn(kStreamLogTarget, "final_response_limit_reached",
                      {{"collected", static_cast<std::uint64_t>(collected.size())}, {"expected_count", expected_count}});
      break;
    }
  }
  co_return collected;
}

}  // namespace listener
