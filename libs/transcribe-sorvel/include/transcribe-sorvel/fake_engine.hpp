#pragma once
// An in-process Sorvel engine for the callers' tests: each operation calls its handler when one is
// set, else refuses as this platform does; every call is recorded by name.
#include <functional>
#include <string>
#include <vector>

#include <transcribe-speechanalyzer/scripted_calls.hpp>

#include "transcribe-sorvel/engine.hpp"

namespace transcribe_sorvel {

class FakeSorvelEngine final : public SorvelEngine, public transcribe_speechanalyzer::ScriptedCalls<SorvelError> {
 public:
  template <class T>
  using Result = std::expected<T, SorvelError>;

  std::function<Result<SorvelLiveSession>(SorvelModel)> on_live_start;
  std::function<Result<std::vector<SorvelSegment>>(SorvelLiveSession&, std::vector<float>, int)> on_live_append;
  std::function<Result<std::vector<SorvelSegment>>(SorvelLiveSession&, int)> on_live_finish;
  std::function<void(SorvelLiveSession)> on_live_close;
  std::function<Result<SorvelChannelResult>(SorvelModel, const std::filesystem::path&)> on_transcribe_chunk;
  std::function<Result<std::vector<SpeechTurn>>(std::vector<float>, std::uint32_t)> on_diarize;
  std::function<Result<std::filesystem::path>(SorvelModel)> on_model_directory;
  std::function<Result<void>(SorvelModel)> on_download_model;
  std::function<Result<EngineModelStatus>(SorvelModel)> on_download_status;
  std::function<Result<void>(SorvelModel)> on_delete_model;

  Result<SorvelLiveSession> live_start(SorvelModel model) override { return run("live_start", on_live_start, model); }
  Result<std::vector<SorvelSegment>> live_append(SorvelLiveSession& session, std::vector<float> samples,
                                                 int channel) override {
    return run("live_append", on_live_append, session, std::move(samples), channel);
  }
  Result<std::vector<SorvelSegment>> live_finish(SorvelLiveSession& session, int channel) override {
    return run("live_finish", on_live_finish, session, channel);
  }
  void live_close(SorvelLiveSession session) override {
    record("live_close");
    if (on_live_close) on_live_close(std::move(session));
  }
  Result<SorvelChannelResult> transcribe_chunk(SorvelModel model, const std::filesystem::path& wav) override {
    return run("transcribe_chunk", on_transcribe_chunk, model, wav);
  }
  Result<std::vector<SpeechTurn>> diarize(std::vector<float> samples, std::uint32_t speakers) override {
    return run("diarize", on_diarize, std::move(samples), speakers);
  }
  Result<std::filesystem::path> model_directory(SorvelModel model) override {
    return run("model_directory", on_model_directory, model);
  }
  Result<void> download_model(SorvelModel model) override { return run("download_model", on_download_model, model); }
  Result<EngineModelStatus> download_status(SorvelModel model) override {
    return run("download_status", on_download_status, model);
  }
  Result<void> delete_model(SorvelModel model) override { return run("delete_model", on_delete_model, model); }

};

}  // namespace transcribe_sorvel
