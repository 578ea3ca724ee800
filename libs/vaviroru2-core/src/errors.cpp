#include "vaviroru2-core/errors.hpp"

#include <array>
#include <cctype>
#include <utility>

#include <base/log.hpp>
#include <tracing/redaction.hpp>

namespace vaviroru2_core {

std::string BatchRunError::to_string() const {
  switch (kind) {
    case Kind::AudioMetadataJoinFailed: return "Failed to start transcription (internal task error).";
    case Kind::BatchCapabilityUnsupported: return provider + " does not support batch transcription";
    case Kind::DirectBatchUnsupported: return provider + " requires progressive batch mode";
    case Kind::ProgressiveBatchUnsupported: return provider + " does not support progressive batch mode";
    case Kind::TimedOut:
      return provider + " transcription timed out after " + std::to_string(seconds) + " seconds.";
    case Kind::ProgressiveStartCancelled: return "Progressive batch stream start cancelled unexpectedly.";
    case Kind::ProgressiveStoppedWithoutCompletionSignal:
      return "Progressive batch stream stopped without reporting completion.";
    case Kind::ProgressiveFinishedWithoutStatus: return "Progressive batch stream finished without reporting status.";
    case Kind::ProgressiveStreamTimeout: return "Timed out waiting for progressive batch stream response.";
    case Kind::AudioMetadataReadFailed:
    case Kind::DirectRequestFailed:
    case Kind::ProgressiveActorSpawnFailed:
    case Kind::ProgressiveStartFailed:
    case Kind::ProgressiveStreamError: return message;
  }
  return message;
}

BatchErrorCode batch_error_code(BatchRunError::Kind kind) {
  using K = BatchRunError::Kind;
  using C = BatchErrorCode;
  switch (kind) {
    case K::AudioMetadataJoinFailed: return C::audio_metadata_join_failed;
    case K::AudioMetadataReadFailed: return C::audio_metadata_read_failed;
    case K::BatchCapabilityUnsupported: return C::batch_capability_unsupported;
    case K::DirectBatchUnsupported: return C::direct_batch_unsupported;
    case K::ProgressiveBatchUnsupported: return C::progressive_batch_unsupported;
    case K::DirectRequestFailed: return C::direct_request_failed;
    case K::TimedOut: return C::timed_out;
    case K::ProgressiveActorSpawnFailed: return C::progressive_actor_spawn_failed;
    case K::ProgressiveStartCancelled: return C::progressive_start_cancelled;
    case K::ProgressiveStoppedWithoutCompletionSignal: return C::progressive_stopped_without_completion_signal;
    case K::ProgressiveFinishedWithoutStatus: return C::progressive_finished_without_status;
    case K::ProgressiveStartFailed: return C::progressive_start_failed;
    case K::ProgressiveStreamError: return C::progressive_stream_error;
    case K::ProgressiveStreamTimeout: return C::progressive_stream_timeout;
  }
  return C::unknown;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A fragment of digits ("401") counts only as a number of its own: 14013 holds no 401.
bool contains_fragment(std::string_view text, std::string_view fragment) {
  const bool number = is_digit(fragment.front());
  for (auto at = text.find(fragment); at != std::string_view::npos; at = text.find(fragment, at + 1)) {
    if (!number) return true;
    const bool digit_before = at > 0 && is_digit(text[at - 1]);
    const bool digit_after = at + fragment.size() < text.size() && is_digit(text[at + fragment.size()]);
    if (!digit_before && !digit_after) return true;
  }
  return false;
}

struct Rule {
  std::initializer_list<std::string_view> fragments;
  std::string_view text;
};

}  // namespace

std::string classify_batch_error_message(std::string_view raw) {
  static const std::array<Rule, 8> kRules{{
      {{"401", "unauthorized"}, "Authentication failed. Please check your API key in settings."},
      {{"403", "forbidden"}, "Access denied. Your API key may not have permission for this operation."},
      {{"429", "rate limit"},
       "Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again."},
      {{"timeout"}, "Connection timed out. Please check your internet connection and try again."},
      {{"connection refused", "failed to connect", "network"},
       "Could not connect to the transcription service. Please check your internet connection."},
      {{"413", "payload too large", "file too large", "upload limit", "audio duration"},
       "This recording is too large for the selected transcription provider. Try another provider or split the "
       "recording."},
      {{"invalid audio", "unsupported format", "codec"},
       "The audio file format is not supported. Please try a different file."},
      {{"file not found", "no such file"}, "Audio file not found. The recording may have been moved or deleted."},
  }};
  const std::string lower = tracing::lower_for_phrases(raw);
  for (const auto& rule : kRules) {
    for (const auto fragment : rule.fragments) {
      if (contains_fragment(lower, fragment)) return std::string(rule.text);
    }
  }
  return std::string(raw);
}

void report_batch_operation_failure(std::string_view operation, std::string_view raw) {
  if (tracing::is_expected_provider_error(raw)) {
    base::log::warn(kBatchLogTarget, "batch_operation_rejected",
                    {{"corvane.operation", operation}, {"error.type", "user_error"}});
  } else {
    base::log::error(kBatchLogTarget, "batch_operation_failed",
                     {{"corvane.operation", operation}, {"error.type", "batch_operation_failed"}});
  }
}

}  // namespace vaviroru2_core
