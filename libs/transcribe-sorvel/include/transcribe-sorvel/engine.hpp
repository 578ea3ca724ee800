#pragma once
// The Sorvel engine's operations, as the batch and live drivers and the local speech plugin call
// them. Each call blocks its thread. The engine exists only on macOS on Apple Silicon: on this
// platform `platform_sorvel_engine()` refuses every operation with `UnsupportedPlatform` ("Sorvel is
// only available on macOS Apple Silicon"), except closing a live session, which has nothing to do.
// Tests of the callers script `FakeSorvelEngine` (fake_engine.hpp) instead.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <transcribe-speechanalyzer/engine.hpp>

#include "transcribe-sorvel/model.hpp"
#include "transcribe-sorvel/response.hpp"

namespace transcribe_sorvel {

// "ready", "downloading" or "error", with an optional message and percentage.
using EngineModelStatus = transcribe_speechanalyzer::EngineModelStatus;

// One piece of live text from the engine.
struct SorvelSegment {
  std::string channel;  // the engine's channel label
  std::string transcript;
  bool is_final = false;
};

// A live session; the engine's handle.
struct SorvelLiveSession {
  std::string handle;
};

class SorvelEngine {
 public:
  virtual ~SorvelEngine() = default;

  // Live streaming: start with a model, append samples (16 kHz, f32) of channel 0 or 1, finish a
  // channel, close the session.
  virtual std::expected<SorvelLiveSession, SorvelError> live_start(SorvelModel model) = 0;
  virtual std::expected<std::vector<SorvelSegment>, SorvelError> live_append(SorvelLiveSession& session,
                                                                              std::vector<float> samples,
                                                                              int channel) = 0;
  virtual std::expected<std::vector<SorvelSegment>, SorvelError> live_finish(SorvelLiveSession& session,
                                                                              int channel) = 0;
  virtual void live_close(SorvelLiveSession session) = 0;

  // File transcription of one chunk (a 16 kHz mono f32 WAV file), and diarization of a channel's
  // samples into speaker turns for the expected number of speakers.
  virtual std::expected<SorvelChannelResult, SorvelError> transcribe_chunk(SorvelModel model,
                                                                           const std::filesystem::path& wav) = 0;
  virtual std::expected<std::vector<SpeechTurn>, SorvelError> diarize(std::vector<float> samples,
                                                                      std::uint32_t speakers) = 0;

  // The engine's own model store.
  virtual std::expected<std::filesystem::path, SorvelError> model_directory(SorvelModel model) = 0;
  virtual std::expected<void, SorvelError> download_model(SorvelModel model) = 0;
  virtual std::expected<EngineModelStatus, SorvelError> download_status(SorvelModel model) = 0;
  virtual std::expected<void, SorvelError> delete_model(SorvelModel model) = 0;
};

// The engine of this platform: refuses everything, touching nothing.
SorvelEngine& platform_sorvel_engine();

}  // namespace transcribe_sorvel
