#pragma once
// What the listener does with each provider response: applies it to the session's live transcript,
// sends the word and segment changes to the front end, feeds the stall watchdog, and turns a provider
// error into the degraded state that stops the listener. Also the transcript a new stream starts with
// (continued from the session's previous listener when the adapter is the same).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <async/clock.hpp>
#include <transcript/live_transcript.hpp>
#include <transcript/segments.hpp>

#include "listener/classify.hpp"
#include "listener/stall_watchdog.hpp"

namespace listener {

enum class ChannelMode { MicOnly, SpeakerOnly, MicAndSpeaker };

// Where the listener's changes go (the live capture runtime); every emit carries the session id.
class TranscriptSink {
 public:
  virtual ~TranscriptSink() = default;
  virtual void emit_transcript_delta(const std::string& session_id, transcript::TranscriptDelta delta) = 0;
  // The words of a response, lent while the segments are still to be rebuilt from them: a sink that only
  // writes them out overrides this to do so without a copy.
  virtual void lend_transcript_delta(const std::string& session_id, const transcript::TranscriptDelta& delta) {
    emit_transcript_delta(session_id, delta);
  }
  virtual void emit_segment_delta(const std::string& session_id, transcript::LiveTranscriptSegmentDelta delta) = 0;
  virtual void emit_connection_error(const std::string& session_id, std::string message) = 0;
};

// The live transcript a session's listener leaves for the next one (one per session).
struct LiveTranscriptSlot {
  std::mutex mutex;
  std::optional<transcript::LiveTranscriptState> state;
};

// `adapter_name`: the lower-case adapter id, "sorvel" or "apple-speech".
transcript::LiveTranscriptState new_live_transcript_state(const std::string& adapter_name,
                                                          std::vector<transcript::IdentityAssignment> assignments);
std::optional<transcript::LiveTranscriptSegmentDelta> reassign_live_speakers(
    transcript::LiveTranscriptState& state, std::vector<transcript::IdentityAssignment> assignments);
// Takes the slot's transcript when it was made for the same adapter (re-resolving its speakers and
// emitting the segment change), else a fresh one.
transcript::LiveTranscriptState prepare_live_transcript(LiveTranscriptSlot& slot, const std::string& adapter_name,
                                                        const std::vector<transcript::IdentityAssignment>& assignments,
                                                        TranscriptSink& sink, const std::string& session_id);

// The response's change to the words (finals and partials), not yet applied to the segment window
// (`transcript::upsert_live_segments` does that).
std::optional<transcript::TranscriptDelta> ingest_live_words(transcript::LiveTranscriptState& state,
                                                             tessarin_interface::StreamResponse response);

// The part of the listener's state a response touches.
struct ResponseContext {
  std::string session_id;
  ChannelMode channel_mode = ChannelMode::MicAndSpeaker;
  transcript::LiveTranscriptState& transcript;
  StallWatchdog& watchdog;
  TranscriptSink& sink;
};

// The degraded state when the response is a provider error, else nothing.
std::optional<DegradedError> handle_stream_response(ResponseContext& context,
                                                    tessarin_interface::StreamResponse response,
                                                    async::TimePoint now);

}  // namespace listener
