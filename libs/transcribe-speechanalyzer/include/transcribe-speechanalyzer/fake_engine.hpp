#pragma once
// An in-process Apple Speech engine for the callers' tests: each operation calls its handler when
// one is set, else refuses as this platform does; every call is recorded by name.
#include <functional>
#include <string>
#include <vector>

#include <transcribe-speechanalyzer/scripted_calls.hpp>

#include "transcribe-speechanalyzer/engine.hpp"

namespace transcribe_speechanalyzer {

class FakeAppleSpeechEngine final : public AppleSpeechEngine, public transcribe_speechanalyzer::ScriptedCalls<AppleSpeechError> {
 public:
  template <class T>
  using Result = std::expected<T, AppleSpeechError>;

  std::function<Result<AppleSpeechLiveSession>(const std::string&)> on_live_start;
  std::function<Result<std::vector<AppleSpeechSegment>>(AppleSpeechLiveSession&, std::vector<float>, int)> on_live_append;
  std::function<Result<std::vector<AppleSpeechSegment>>(AppleSpeechLiveSession&, int)> on_live_finish;
  std::function<Result<void>(AppleSpeechLiveSession)> on_live_stop;
  std::function<Result<AppleSpeechChannelResult>(const std::filesystem::path&, const std::string&)> on_transcribe_channel;
  std::function<std::optional<std::string>(const std::vector<tessarin_interface::Language>&)> on_choose_locale;
  std::function<Result<std::string>()> on_model_identifier;
  std::function<Result<void>(const std::string&)> on_install_assets;
  std::function<Result<EngineModelStatus>(const std::string&)> on_asset_status;
  std::function<Result<void>(const std::string&)> on_remove_assets;

  Result<AppleSpeechLiveSession> live_start(const std::string& locale) override {
    return run("live_start", on_live_start, locale);
  }
  Result<std::vector<AppleSpeechSegment>> live_append(AppleSpeechLiveSession& session, std::vector<float> samples,
                                                      int channel) override {
    return run("live_append", on_live_append, session, std::move(samples), channel);
  }
  Result<std::vector<AppleSpeechSegment>> live_finish(AppleSpeechLiveSession& session, int channel) override {
    return run("live_finish", on_live_finish, session, channel);
  }
  Result<void> live_stop(AppleSpeechLiveSession session) override { return run("live_stop", on_live_stop, session); }
  Result<AppleSpeechChannelResult> transcribe_channel(const std::filesystem::path& file,
                                                      const std::string& locale) override {
    return run("transcribe_channel", on_transcribe_channel, file, locale);
  }
  std::optional<std::string> choose_locale(const std::vector<tessarin_interface::Language>& languages) override {
    record("choose_locale");
    return on_choose_locale ? on_choose_locale(languages) : std::nullopt;
  }
  Result<std::string> model_identifier() override { return run("model_identifier", on_model_identifier); }
  Result<void> install_assets(const std::string& model_id) override {
    return run("install_assets", on_install_assets, model_id);
  }
  Result<EngineModelStatus> asset_status(const std::string& model_id) override {
    return run("asset_status", on_asset_status, model_id);
  }
  Result<void> remove_assets(const std::string& model_id) override {
    return run("remove_assets", on_remove_assets, model_id);
  }

};

}  // namespace transcribe_speechanalyzer
