#pragma once
// Moving a provider's times onto the session's time line, and the stream's wall-clock start on each
// transcript.
#include <cstdint>

#include <tessarin-interface/stream.hpp>

namespace listener {

// Adds `offset_secs` to a transcript's start and its words' start and end, a speech start's timestamp
// and an utterance end's last word end; other kinds stay as they are.
void shift_response_times(tessarin_interface::StreamResponse& response, double offset_secs);

// Sets "started_unix_millis" in a transcript's metadata extra (other entries stay); other kinds stay.
void stamp_started_unix_millis(tessarin_interface::StreamResponse& response, std::uint64_t started_unix_millis);

}  // namespace listener
