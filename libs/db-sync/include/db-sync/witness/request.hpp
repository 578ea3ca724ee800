#pragma once
// The witness service's three requests (read a page, publish, wait) and the procedure they share:
// the request built anew from the client for every attempt (bearer token, never logged), sent with the
// HTTP settings of the client, retried after 429 at most three times (Retry-After), the reply body read
// under the 64 MiB cap (a declared length over it refused at the reply's head, before any byte is
// kept), the status judged (redirects are rejections) and the body read strictly. Every wait (the
// transfer, the retry sleep) ends with "E2EE witness request cancelled" once the signal is set.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <async/task.hpp>
#include <http/http.hpp>

#include "db-sync/witness/client.hpp"
#include "db-sync/witness/error.hpp"
#include "db-sync/witness/wire.hpp"

namespace db_sync {

inline constexpr int kWitnessMaxRetries = 3;

// The delay before a retry after 429, from the first Retry-After header: an unsigned decimal number of
// seconds (an optional "+"), n giving n + 1 seconds up to 60 and 0 no delay; absent, malformed or past
// 64 bits: 30 seconds.
std::chrono::seconds witness_retry_delay(const http::ResponseHead& head);

// "429 Too Many Requests", "302 Found", "599 <unknown status code>".
std::string witness_status_text(long status);

// The reply body under the 64 MiB cap, fed by the transfer: `head` refuses a declared length over the
// cap, `append` a chunk that would take the body over it. Both give false once the body is too large.
class WitnessReplyBody {
 public:
  explicit WitnessReplyBody(std::size_t cap = kWitnessMaxReplyBytes) : cap_(cap) {}
  bool head(const http::ResponseHead& head);
  bool append(std::string_view chunk);
  bool too_large() const { return too_large_; }
  std::string take() { return std::move(body_); }

 private:
  std::size_t cap_;
  bool too_large_ = false;
  std::string body_;
};

// One page of the log after `after_sequence`, up to `through_sequence` when given; returned as the
// service sent it (callers validate it against the request). Rejections read "E2EE witness read was
// rejected with status ...", a malformed reply "E2EE witness read response is invalid".
async::Task<WitnessResult<ReadPage>> witness_read_page(const WitnessClient& client, std::uint64_t after_sequence,
                                                       std::optional<std::uint64_t> through_sequence,
                                                       CancelSignal cancel);
// Appends the events (initializing the log when `initialize`). "E2EE witness publication ...".
async::Task<WitnessResult<PublishResponse>> witness_publish(const WitnessClient& client, PublishRequest request,
                                                            CancelSignal cancel);
// Waits (the service answers within 25 s) until the head passes `after_sequence`. "E2EE witness wait ...".
async::Task<WitnessResult<WaitResponse>> witness_wait(const WitnessClient& client, std::uint64_t after_sequence,
                                                      CancelSignal cancel);

}  // namespace db_sync
