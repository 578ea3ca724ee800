#pragma once
// The Apple Speech engine's operations, as the batch and live drivers and the local speech plugin
// call them. Each call blocks its thread. The engine exists only on macOS: on this platform
// `platform_apple_speech_engine()` refuses every operation that would do work with
// `UnsupportedPlatform` ("Apple Speech is only available on macOS"), stops a live session
// without effect and chooses no locale. Tests of
// the callers script `FakeAppleSpeechEngine` (fake_engine.hpp) instead.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tessarin-interface/language.hpp>

#include "transcribe-speechanalyzer/model.hpp"
#include "transcribe-speechanalyzer/response.hpp"

namespace transcribe_speechanalyzer {

// A model's or language asset's state on the engine's side: "ready" (done), "downloading" (in
// progress) or "error" (failed), with an optional message and percentage.
struct EngineModelStatus {
  std::string status;
  std::optional<std::string> message;
  std::optional<std::uint8_t> percent;
  bool operator==(const EngineModelStatus&) const = default;
};

// One piece of live text from the engine.
struct AppleSpeechSegment {
  std::string channel;  // the engine's channel label
  std::string transcript;
  std::vector<AppleSpeechWord> words;
  double start = 0;
  double end = 0;
  bool is_final = false;
};

// A live session; `active` is the engine's session flag, handed back by every call.
struct AppleSpeechLiveSession {
  bool active = false;
};

class AppleSpeechEngine {
 public:
  virtual ~AppleSpeechEngine() = default;

  // Live streaming: start in a locale, append samples (16 kHz, f32) of channel 0 or 1, finish a
  // channel, stop the session.
  virtual std::expected<AppleSpeechLiveSession, AppleSpeechError> live_start(const std::string& locale) = 0;
  virtual std::expected<std::vector<AppleSpeechSegment>, AppleSpeechError> live_append(
      AppleSpeechLiveSession& session, std::vector<float> samples, int channel) = 0;
  virtual std::expected<std::vector<AppleSpeechSegment>, AppleSpeechError> live_finish(
      AppleSpeechLiveSession& session, int channel) = 0;
  virtual std::expected<void, AppleSpeechError> live_stop(AppleSpeechLiveSession session) = 0;

  // File transcription of one channel's audio file in a locale.
  virtual std::expected<AppleSpeechChannelResult, AppleSpeechError> transcribe_channel(
      const std::filesystem::path& file, const std::string& locale) = 0;
  // The locale to use for the requested languages, or nothing.
  virtual std::optional<std::string> choose_locale(const std::vector<tessarin_interface::Language>& languages) = 0;

  // The model as the local speech plugin manages it: its identifier and the language assets.
  virtual std::expected<std::string, AppleSpeechError> model_identifier() = 0;
  virtual std::expected<void, AppleSpeechError> install_assets(const std::string& model_id) = 0;
  virtual std::expected<EngineModelStatus, AppleSpeechError> asset_status(const std::string& model_id) = 0;
  virtual std::expected<void, AppleSpeechError> remove_assets(const std::string& model_id) = 0;
};

// The engine of this platform: refuses everything, touching nothing.
AppleSpeechEngine& platform_apple_speech_engine();

}  // namespace transcribe_speechanalyzer
