#include "transcribe-speechanalyzer/engine.hpp"

namespace transcribe_speechanalyzer {

namespace {

// Apple's Speech framework does not exist on this platform.
class UnsupportedAppleSpeechEngine final : public AppleSpeechEngine {
 public:
  template <class T>
  using Result = std::expected<T, AppleSpeechError>;
  static std::unexpected<AppleSpeechError> refused() { return std::unexpected(AppleSpeechError::unsupported_platform()); }

  Result<AppleSpeechLiveSession> live_start(const std::string&) override { return refused(); }
  Result<std::vector<AppleSpeechSegment>> live_append(AppleSpeechLiveSession&, std::vector<float>, int) override {
    return refused();
  }
  Result<std::vector<AppleSpeechSegment>> live_finish(AppleSpeechLiveSession&, int) override { return refused(); }
  // Nothing was started, so stopping has nothing to do.
  Result<void> live_stop(AppleSpeechLiveSession) override { return {}; }
  Result<AppleSpeechChannelResult> transcribe_channel(const std::filesystem::path&, const std::string&) override {
    return refused();
  }
  std::optional<std::string> choose_locale(const std::vector<tessarin_interface::Language>&) override {
    return std::nullopt;
  }
  Result<std::string> model_identifier() override { return refused(); }
  Result<void> install_assets(const std::string&) override { return refused(); }
  Result<EngineModelStatus> asset_status(const std::string&) override { return refused(); }
  Result<void> remove_assets(const std::string&) override { return refused(); }
};

}  // namespace

AppleSpeechEngine& platform_apple_speech_engine() {
  static UnsupportedAppleSpeechEngine engine;
  return engine;
}

}  // namespace transcribe_speechanalyzer
