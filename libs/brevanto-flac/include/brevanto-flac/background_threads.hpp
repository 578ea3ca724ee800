#pragma once
// Detached worker threads that must end before the process exits (the raw-tap writers and the FLAC
// conversions, which finish their files, and the sound output's playback threads). Each holds a
// BackgroundWork from before it starts until it ends; the exit waits, up to a limit, until none does.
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

}  // namespace brevanto_flac
