#pragma once
// What bounds one batch run, whatever its provider: the time the whole run may take, the transcript
// text it may report, and how often its progress reaches the page. The session's supervisor applies
// them (batch_sessions.hpp); the rule derives them from the recording's length.
//
// The rule, for a recording of L seconds:
// - deadline: 15 minutes + 4 × L. Cloud providers answer well within the length of the recording,
//   a local whisper.cpp-style server on a slow processor within a few times it; the floor leaves
//   room for uploads, provider queues and polling, and the speaker step after the transcript.
// - text: 512 KiB + 1 KiB per second. Speech gives some 20-30 bytes of text per second (more with
//   restated interim results); a provider sending more is not transcribing this recording.
// - progress: at most one event per 200 ms (the latest of an interval goes out at its end).
// A length the container does not state is estimated from the file's size at 1,000 bytes per second
// (8 kbit/s, below the rate of any codec used for speech), so the estimate errs on the long side.
#include "transcription-plugin/events.hpp"

#include <async/core.hpp>
#include <audio-utils/decoder.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace transcription_plugin {

struct BatchRunLimits {
  async::Duration deadline = std::chrono::minutes(15);
  std::size_t max_text_bytes = 512 * 1024;
  async::Duration progress_interval = std::chrono::milliseconds(200);
};

// The rule above; no length gives the floors.
BatchRunLimits batch_run_limits(const std::optional<audio_utils::Duration>& length);
// The recording's stated length, else the estimate from its size; none when neither can be read.
std::optional<audio_utils::Duration> batch_recording_length(const std::filesystem::path& path);

// The user's texts of a run ended by its limits.
std::string batch_deadline_error(async::Duration deadline);
std::string batch_text_limit_error(std::size_t max_text_bytes);

// The transcript text a run has reported: the whole text of its latest progress event, and the text
// of its segments added up (each restates or adds words the run keeps). `add` tells whether the
// event keeps the run within `max_bytes`.
class TranscriptTextBudget {
 public:
  explicit TranscriptTextBudget(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  bool add(const tessarin_interface::BatchStreamEvent& event);

 private:
  std::size_t max_bytes_;
  std::size_t segment_bytes_ = 0;
};

}  // namespace transcription_plugin
