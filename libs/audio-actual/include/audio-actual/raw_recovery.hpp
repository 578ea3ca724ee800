#pragma once
// Finishing the raw-tap segments of a capture that ended without its writer (the process was killed):
// a segment still being written has a stale header and no sidecar, and a finished one may have lost its
// FLAC conversion half-way. Run only on folders no capture of this process writes to.
#include <filesystem>

namespace audio_actual {

// For every "raw_mic.<start>.wav" and "raw_system.<start>.wav" directly in `dir` (regular files, links
// are left alone): a segment without its sidecar gets its header sizes set from the samples on disk
// (a torn last sample is cut off) and a sidecar from the header and its name (no padding, no timing);
// then the segment is converted to FLAC as a finished one would be. Failures are logged per file
// ("raw_audio_recovery_failed", target "audio_actual::capture"), the segment stays a WAV file.
void finish_interrupted_raw_segments(const std::filesystem::path& dir);

}  // namespace audio_actual
