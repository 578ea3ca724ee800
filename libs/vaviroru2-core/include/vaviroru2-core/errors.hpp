#pragma once
// How a failed batch run is described: its error (`BatchRunError`) with a display text and a code
// for the front end, the user text chosen from a raw failure text, and the one log event a failure
// site records (the raw text is never logged).
#include "vaviroru2-core/run_records.hpp"

#include "base/log.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vaviroru2_core {

// Log target of the batch orchestration.
inline constexpr std::string_view kBatchLogTarget = "vaviroru2_core::batch";

// The span each route of a run executes in (with async::in_span): its events record "session".
inline base::log::Span batch_session_span() { return {"session"}; }

struct BatchRunError {
  enum class Kind : std::uint8_t {
    AudioMetadataJoinFailed,
    AudioMetadataReadFailed,                    // message
    BatchCapabilityUnsupported,                 // provider
    DirectBatchUnsupported,                     // provider
    ProgressiveBatchUnsupported,                // provider
    DirectRequestFailed,                        // provider, message
    TimedOut,                                   // provider, seconds
    ProgressiveActorSpawnFailed,                // provider, message
    ProgressiveStartCancelled,
    ProgressiveStoppedWithoutCompletionSignal,
    ProgressiveFinishedWithoutStatus,
    ProgressiveStartFailed,                     // provider, message
    ProgressiveStreamError,                     // provider, message
    ProgressiveStreamTimeout,
  };
  Kind kind = Kind::AudioMetadataJoinFailed;
  std::string provider;  // kept with the error; shown only where the kind's text names it
  std::string message;   // a text for the user
  std::uint64_t seconds = 0;

  static BatchRunError of(Kind kind) { return {kind}; }
  static BatchRunError with_provider(Kind kind, std::string provider) { return {kind, std::move(provider)}; }
  static BatchRunError with_message(Kind kind, std::string provider, std::string message) {
    return {kind, std::move(provider), std::move(message)};
  }
  static BatchRunError timed_out(std::string provider, std::uint64_t seconds) {
    return {Kind::TimedOut, std::move(provider), {}, seconds};
  }

  // The text the user sees.
  std::string to_string() const;
  bool operator==(const BatchRunError&) const = default;
};

BatchErrorCode batch_error_code(BatchRunError::Kind kind);

// The user text for a raw failure text (a provider's, the network's or the file system's), or the
// text itself when none fits. "401", "403", "413" and "429" count only where no digit touches them.
// What a provider answered (an answer that could not be read, one larger than any transcript, none
// after the upload, a connection that stalled) is told first, in a sentence naming `provider_id`'s
// provider ("The transcription provider" for an id that names none).
std::string classify_batch_error_message(std::string_view raw, std::string_view provider_id = {});

// Logs one failure of `operation`: "batch_operation_rejected" (warn) when the raw text names an
// account, key, quota or billing problem, else "batch_operation_failed" (error).
void report_batch_operation_failure(std::string_view operation, std::string_view raw);

}  // namespace vaviroru2_core
