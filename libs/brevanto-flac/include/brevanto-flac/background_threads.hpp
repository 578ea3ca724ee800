#pragma once
// Detached worker threads that must end before the process exits (the raw-tap writers and the FLAC
// conversions, which finish their files, and the sound output's playback threads). Each holds a
// BackgroundWork from before it starts until it ends; the exit asks them to stop and waits until none
// does, before the services they use (the log among them) go away.
#include <chrono>

namespace brevanto_flac {

class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
};

// Waits until no BackgroundWork is held or `limit` (real time) has passed; true when none is held.
bool wait_for_background_work(std::chrono::milliseconds limit);

// The exit's step: waits up to `grace` for the work to end by itself, then asks what remains to stop (a
// FLAC conversion then gives up at its next block and leaves its segment to the start-up recovery) and
// waits up to `limit` more. The request is withdrawn once no work is left; true then.
bool stop_background_work(std::chrono::milliseconds grace, std::chrono::milliseconds limit);

// Whether an exit has asked the background work to stop; long work looks at it between its steps.
bool background_stop_requested();

}  // namespace brevanto_flac
