#include "vaviroru2-core/errors.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <optional>
#include <utility>

#include <base/log.hpp>
#include <http/checked.hpp>
#include <tessarin-client/adapter_kind.hpp>
#include <tessarin-client/batch_http.hpp>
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

std::string whole_minutes(std::chrono::seconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  return minutes == 1 ? "a minute" : std::to_string(minutes) + " minutes";
}

// What the provider answered, in words, when the raw text is one of the reply readers' failures.
std::optional<std::string> provider_answer_sentence(std::string_view lower, std::string_view provider_id) {
  const std::string name(tessarin_client::provider_display_name(provider_id).value_or("The transcription provider"));
  if (lower.find("http reply too large") != std::string_view::npos) {
    return name + " sent an answer larger than any transcript can be (over " +
           std::to_string(http::kSuccessBodyLimit / (1024 * 1024)) + " MiB), so Brevanto stopped reading it.";
  }
  if (lower.find("no reply within the reply limit") != std::string_view::npos) {
    return name + " took the recording but sent no answer within " +
           whole_minutes(tessarin_client::kBatchReplyHeadTimeout) +
           ", so the transcription was stopped. Try again later, or choose another provider in Settings.";
  }
  if (lower.find("no data within the idle limit") != std::string_view::npos) {
    return "The connection to " + name + " stalled (nothing moved for " +
           whole_minutes(tessarin_client::kBatchIdleTimeout) +
           "), so the transcription was stopped. Check your network connection and try again.";
  }
  if (lower.find("error decoding response body") != std::string_view::npos ||
      lower.find("failed to parse response") != std::string_view::npos) {
    return name + "'s answer could not be read (it is not a transcript Brevanto understands). Check the server "
                  "address in Settings, or try again later.";
  }
  return std::nullopt;
}

}  // namespace

std::string classify_batch_error_message(std::string_view raw, std::string_view provider_id) {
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
  if (auto answer = provider_answer_sentence(lower, provider_id)) return std::move(*answer);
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
