#pragma once
// The rules of the direct (one request per file) batch route that need no network: how long one file
// may take, whether and how long to wait after a rate-limited request, and how the answers for a
// recording sent in parts become one transcript.
#include "vaviroru2-core/errors.hpp"
#include "vaviroru2-core/upload_limits.hpp"

#include <async/core.hpp>
#include <audio-utils/decoder.hpp>
#include <tessarin-client/error.hpp>
#include <tessarin-interface/batch.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaviroru2_core {

// Log target of the direct route.
inline constexpr std::string_view kDirectLogTarget = "vaviroru2_core::batch::simple::direct";

// The whole time one file transcription may take, requests and waits included (see batch_request_timeout).
inline async::Duration direct_batch_time_limit(const std::optional<audio_utils::Duration>& duration) {
  return batch_request_timeout(duration);
}

// None unless `error` is a rate-limit answer (status 429, as UnexpectedStatus or ProviderFailure).
// Otherwise the wait before the next request: the body's "/error/details" "retryDelay" ("2.5s"), else
// 15 s doubled per retry already made; at most 90 s. Response headers play no part.
std::optional<async::Duration> batch_rate_limit_retry_delay(const tessarin_client::SttClientError& error,
                                                            std::uint32_t retries_made);

// The answers for the parts of one recording, part k starting k × `segment_length` into it, as one
// answer: times moved to recording time, later parts' speakers numbered past earlier ones', texts
// joined with one space, the metadata of the first part that has some, with every part's
// "speaker_labels" and (moved) "speaker_segments" gathered into it. Never fails.
tessarin_interface::BatchResponse merge_segment_responses(std::vector<tessarin_interface::BatchResponse> responses,
                                                          audio_utils::Duration segment_length);

// The failure of a Google Cloud run whose recording could not be prepared.
BatchRunError google_cloud_preparation_failed();

// "en-US" → "en", "pt_BR" → "pt"; none for no text, blanks, or a text that starts with the separator.
std::optional<std::string> base_language_code(const std::optional<std::string_view>& language);

}  // namespace vaviroru2_core
