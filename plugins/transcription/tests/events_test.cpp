// The JSON the front end receives for each event and for the snapshot.
#include "transcription-plugin/events.hpp"

#include <json/write.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace transcription_plugin {
namespace {

TEST(EventsTest, GoldenPayloads) {
  using listener_core::DegradedError;
  struct Case {
    std::string written;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {json::to_text(CaptureLifecycleEvent{lifecycle::Started{"s1", true, false, std::nullopt}}),
       R"({"type":"started","session_id":"s1","requested_live_transcription":true,"live_transcription_active":false,"degraded":null})"},
      {json::to_text(CaptureLifecycleEvent{
           lifecycle::Started{"s1", true, false, DegradedError{DegradedError::Kind::ConnectionTimeout, {}, {}}}}),
       R"({"type":"started","session_id":"s1","requested_live_transcription":true,"live_transcription_active":false,"degraded":{"type":"connection_timeout"}})"},
      {json::to_text(CaptureLifecycleEvent{lifecycle::Started{
           "s1", true, true, DegradedError{DegradedError::Kind::ProviderConfiguration, "deepgram", "bad model"}}}),
       R"({"type":"started","session_id":"s1","requested_live_transcription":true,"live_transcription_active":true,"degraded":{"type":"provider_configuration","provider":"deepgram","message":"bad model"}})"},
      {json::to_text(CaptureLifecycleEvent{lifecycle::Finalizing{"s1"}}), R"({"type":"finalizing","session_id":"s1"})"},
      {json::to_text(CaptureLifecycleEvent{lifecycle::Stopped{"s1", true, std::nullopt, false, false, std::nullopt}}),
       R"({"type":"stopped","session_id":"s1","chunked_audio":true,"audio_path":null,"requested_live_transcription":false,"live_transcription_active":false,"error":null})"},
      {json::to_text(CaptureStatusEvent{status::AudioReady{"s1", std::nullopt}}),
       R"({"type":"audio_ready","session_id":"s1","device":null})"},
      {json::to_text(CaptureStatusEvent{status::AudioError{"s1", "gone", "mic", true}}),
       R"({"type":"audio_error","session_id":"s1","error":"gone","device":"mic","is_fatal":true})"},
      {json::to_text(CaptureStatusEvent{status::Connected{"s1", "deepgram"}}),
       R"({"type":"connected","session_id":"s1","adapter":"deepgram"})"},
      {json::to_text(CaptureDataEvent{data::AudioAmplitude{"s1", 65535, 0}}),
       R"({"type":"audio_amplitude","session_id":"s1","mic":65535,"speaker":0})"},
      {json::to_text(CaptureDataEvent{data::MicDropouts{"s1", std::numeric_limits<float>::quiet_NaN()}}),
       R"({"type":"mic_dropouts","session_id":"s1","ratio":null})"},
      {json::to_text(CaptureDataEvent{data::MicDropouts{"s1", 0.1f}}),
       R"({"type":"mic_dropouts","session_id":"s1","ratio":0.1})"},
      {json::to_text(TranscriptionEvent{batch::Failed{"b1", BatchErrorCode::progressive_stream_timeout, "slow"}}),
       R"({"type":"failed","session_id":"b1","code":"progressive_stream_timeout","error":"slow"})"},
      {json::to_text(TranscriptionEvent{batch::Stopped{"b1"}}), R"({"type":"stopped","session_id":"b1"})"},
      {json::to_text(CaptureSnapshot{}),
       R"({"state":"inactive","activeSessionId":null,"finalizingSessionIds":[],"requestedLiveTranscription":null,"liveTranscriptionActive":null})"},
      {json::to_text(CaptureSnapshot{CaptureState::finalizing, std::nullopt, {"a", "b"}, std::nullopt, std::nullopt, "a",
                                     std::vector<transcript::LiveTranscriptSegment>{}}),
       R"({"state":"finalizing","activeSessionId":null,"finalizingSessionIds":["a","b"],"requestedLiveTranscription":null,"liveTranscriptionActive":null,"liveSegmentsSessionId":"a","liveSegments":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace transcription_plugin
