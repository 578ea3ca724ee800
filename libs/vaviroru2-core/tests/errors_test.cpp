// Batch errors: display texts and codes, the user text chosen from a raw failure, and the one log
// event a failure records.
#include "vaviroru2-core/errors.hpp"

#include <base/log.hpp>

#include <gtest/gtest.h>

#include <tuple>

namespace vaviroru2_core {
namespace {

using K = BatchRunError::Kind;

TEST(BatchRunError, TextsAndCodes) {
  const struct {
    BatchRunError error;
    std::string text;
    BatchErrorCode code;
  } cases[] = {
      {BatchRunError::of(K::AudioMetadataJoinFailed), "Failed to start transcription (internal task error).",
       BatchErrorCode::audio_metadata_join_failed},
      {BatchRunError::with_message(K::AudioMetadataReadFailed, "", "bad file"), "bad file",
       BatchErrorCode::audio_metadata_read_failed},
      {BatchRunError::with_provider(K::BatchCapabilityUnsupported, "dashscope"),
       "dashscope does not support batch transcription", BatchErrorCode::batch_capability_unsupported},
      {BatchRunError::with_provider(K::DirectBatchUnsupported, "nari"), "nari requires progressive batch mode",
       BatchErrorCode::direct_batch_unsupported},
      {BatchRunError::with_provider(K::ProgressiveBatchUnsupported, "deepgram"),
       "deepgram does not support progressive batch mode", BatchErrorCode::progressive_batch_unsupported},
      {BatchRunError::with_message(K::DirectRequestFailed, "openai", "try again"), "try again",
       BatchErrorCode::direct_request_failed},
      {BatchRunError::timed_out("gladia", 1800), "gladia transcription timed out after 1800 seconds.",
       BatchErrorCode::timed_out},
      {BatchRunError::with_message(K::ProgressiveActorSpawnFailed, "openai", "spawn"), "spawn",
       BatchErrorCode::progressive_actor_spawn_failed},
      {BatchRunError::of(K::ProgressiveStartCancelled), "Progressive batch stream start cancelled unexpectedly.",
       BatchErrorCode::progressive_start_cancelled},
      {BatchRunError::of(K::ProgressiveStoppedWithoutCompletionSignal),
       "Progressive batch stream stopped without reporting completion.",
       BatchErrorCode::progressive_stopped_without_completion_signal},
      {BatchRunError::of(K::ProgressiveFinishedWithoutStatus),
       "Progressive batch stream finished without reporting status.", BatchErrorCode::progressive_finished_without_status},
      {BatchRunError::with_message(K::ProgressiveStartFailed, "openai", "auth"), "auth",
       BatchErrorCode::progressive_start_failed},
      {BatchRunError::with_message(K::ProgressiveStreamError, "openai", "stream"), "stream",
       BatchErrorCode::progressive_stream_error},
      {BatchRunError::of(K::ProgressiveStreamTimeout), "Timed out waiting for progressive batch stream response.",
       BatchErrorCode::progressive_stream_timeout},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(batch_error_code(c.error.kind), c.code) << c.text;
  }
}

TEST(ClassifyBatchErrorMessage, RulesInOrder) {
  const std::string auth = "Authentication failed. Please check your API key in settings.";
  const std::string access = "Access denied. Your API key may not have permission for this operation.";
  const std::string rate = "Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again.";
  const std::string timeout = "Connection timed out. Please check your internet connection and try again.";
  const std::string network = "Could not connect to the transcription service. Please check your internet connection.";
  const std::string large =
      "This recording is too large for the selected transcription provider. Try another provider or split the "
      "recording.";
  const std::string format = "The audio file format is not supported. Please try a different file.";
  const std::string missing = "Audio file not found. The recording may have been moved or deleted.";
  const std::pair<std::string, std::string> cases[] = {
      {R"(UnexpectedStatus { status: 401, body: "Unauthorized" })", auth},
      {"HTTP 401", auth},
      {"403 Forbidden", access},
      {"got 429 after timeout", rate},
      {"invalid audio and a timeout", timeout},
      {"Network is unreachable", network},
      {"Audio Duration above limit", large},
      {"status 413", large},
      {"unsupported format", format},
      {"No such file or directory", missing},
      // A number that only holds 401 (or 403, 413, 429) is no status.
      {"a size of 14013 bytes", "a size of 14013 bytes"},
      {"took 4290 ms then 4013", "took 4290 ms then 4013"},
      {"14013 bytes, then 401", auth},
      {"Connection reset by peer", "Connection reset by peer"},
      {"", ""},
  };
  for (const auto& [raw, user] : cases) EXPECT_EQ(classify_batch_error_message(raw), user) << raw;
}

// What a provider answered is told in words naming it, whatever the parser's or the transport's text
// holds (a column 401 is no refused key).
TEST(ClassifyBatchErrorMessage, TellsWhatTheProviderAnsweredNamingIt) {
  const std::string unreadable =
      "'s answer could not be read (it is not a transcript Brevanto understands). Check the server address in "
      "Settings, or try again later.";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {R"(Http("error decoding response body: EOF while parsing a string at line 1 column 99"))", "deepgram",
       "Deepgram" + unreadable},
      {R"(Http("error decoding response body: expected value at line 1 column 401"))", "google_cloud",
       "Google Cloud" + unreadable},
      {R"(ProviderFailure { message: "failed to parse response: missing field `id`", retryable: false, status: None })",
       "soniox", "Soniox" + unreadable},
      {R"(Http("error decoding response body: trailing characters"))", "whispercpp",
       "The transcription provider" + unreadable},
      {R"(Http("http reply too large: the reply body is larger than 67108864 bytes"))", "deepgram",
       "Deepgram sent an answer larger than any transcript can be (over 64 MiB), so Brevanto stopped reading it."},
      {R"(HttpMiddleware("http request timed out: no reply within the reply limit"))", "assemblyai",
       "AssemblyAI took the recording but sent no answer within 10 minutes, so the transcription was stopped. Try "
       "again later, or choose another provider in Settings."},
      {R"(HttpMiddleware("http request timed out: no data within the idle limit"))", "gladia",
       "The connection to Gladia stalled (nothing moved for a minute), so the transcription was stopped. Check your "
       "network connection and try again."},
  };
  for (const auto& [raw, provider, user] : cases) EXPECT_EQ(classify_batch_error_message(raw, provider), user) << raw;
}

TEST(ReportBatchOperationFailure, RejectedOrFailedWithoutTheText) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  report_batch_operation_failure("audio_metadata_read", "insufficient_quota: secret detail");
  report_batch_operation_failure("progressive_stream", "connection refused");
  base::log::set_subscriber(previous);
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "batch_operation_rejected");
  EXPECT_EQ(events[0].level, base::log::Level::warn);
  EXPECT_EQ(events[1].name, "batch_operation_failed");
  EXPECT_EQ(events[1].level, base::log::Level::error);
  for (const auto& event : events) {
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[0].name, "corvane.operation");
    EXPECT_EQ(event.fields[1].name, "error.type");
  }
  EXPECT_EQ(std::get<std::string>(events[0].fields[1].value), "user_error");
  EXPECT_EQ(std::get<std::string>(events[1].fields[0].value), "progressive_stream");
}

}  // namespace
}  // namespace vaviroru2_core
