#pragma once
// One file through one provider on the direct route: the provider's client built, its request run
// under the file's time limit and repeated after rate-limit answers, its failure classified for the
// user. `direct_provider` is the table of the providers whose file request exists.
#include "vaviroru2-core/direct_rules.hpp"
#include "vaviroru2-core/errors.hpp"

#include <async/core.hpp>
#include <tessarin-client/adapter_kind.hpp>
#include <tessarin-client/batch_client.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/listen_params.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vaviroru2_core {

// What the direct route sends: the run's session, the file (or part) and the provider's connection.
struct DirectBatchRequest {
  std::string session_id;
  std::string file_path;
  std::string api_base;
  std::string api_key;
};

// One row of the provider table: the provider id failures name, and the adapter (the proxy id a
// house-cloud or local "/stt" base announces, and the file request).
struct DirectProvider {
  std::string_view provider_id;
  tessarin_client::BatchAdapter adapter;
};

// The row of `kind`, or none when its file request does not exist (yet) or it has no direct route.
std::optional<DirectProvider> direct_provider(tessarin_client::AdapterKind kind);

// The provider's request, repeated after a rate-limit answer at most three times (waits from
// batch_rate_limit_retry_delay, each announced by the warning "batch transcription rate limited,
// retrying"); the last error unchanged otherwise.
async::Task<std::expected<tessarin_interface::BatchResponse, tessarin_client::SttClientError>>
transcribe_with_rate_limit_retry(const tessarin_client::BatchClient& client, const std::string& file_path);

struct DirectTaskOutput {
  std::string session_id;
  tessarin_interface::BatchResponse response;
  bool streamed = false;  // always false on this route
};
using DirectTaskOutcome = std::expected<DirectTaskOutput, BatchRunError>;

// The retried request under `limit` (looked at only while the request is unfinished): `TimedOut` with
// the limit's whole seconds when it runs out, `DirectRequestFailed` with the classified user text
// when the request fails (the raw text goes to report_batch_operation_failure only).
async::Task<DirectTaskOutcome> transcribe_with_timeout(const DirectProvider& provider, std::string session_id,
                                                       tessarin_interface::ListenParams params,
                                                       const std::string& file_path, const std::string& api_base,
                                                       const std::string& api_key, async::Duration limit);

// One file or part of a direct run: `transcribe_with_timeout` for the request's file, inside its own
// batch_session_span() (every event of the request records "session").
async::Task<DirectTaskOutcome> run_direct_provider_task(const DirectProvider& provider, DirectBatchRequest request,
                                                        tessarin_interface::ListenParams params, async::Duration limit);

}  // namespace vaviroru2_core
