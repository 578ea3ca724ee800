#include "transcribe-sorvel/engine.hpp"

namespace transcribe_sorvel {

namespace {

// The Sorvel engine does not exist on this platform.
class UnsupportedSorvelEngine final : public SorvelEngine {
 public:
  template <class T>
  using Result = std::expected<T, SorvelError>;
  static std::unexpected<SorvelError> refused() { return std::unexpected(SorvelError::unsupported_platform()); }

  Result<SorvelLiveSession> live_start(SorvelModel) override { return refused(); }
  Result<std::vector<SorvelSegment>> live_append(SorvelLiveSession&, std::vector<float>, int) override {
    return refused();
  }
  Result<std::vector<SorvelSegment>> live_finish(SorvelLiveSession&, int) override { return refused(); }
  void live_close(SorvelLiveSession) override {}
  Result<SorvelChannelResult> transcribe_chunk(SorvelModel, const std::filesystem::path&) override { return refused(); }
  Result<std::vector<SpeechTurn>> diarize(std::vector<float>, std::uint32_t) override { return refused(); }
  Result<std::filesystem::path> model_directory(SorvelModel) override { return refused(); }
  Result<void> download_model(SorvelModel) override { return refused(); }
  Result<EngineModelStatus> download_status(SorvelModel) override { return refused(); }
  Result<void> delete_model(SorvelModel) override { return refused(); }
};

}  // namespace

SorvelEngine& platform_sorvel_engine() {
  static UnsupportedSorvelEngine engine;
  return engine;
}

}  // namespace transcribe_sorvel
