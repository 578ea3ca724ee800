#include "transcription-plugin/batch_transcribe.hpp"

namespace transcription_plugin {

namespace {

// The run's progress goes to the session's sink, which never blocks.
class SessionProgressSink final : public vaviroru2_core::BatchProgressSink {
 public:
  explicit SessionProgressSink(BatchEventSink sink) : sink_(std::move(sink)) {}
  void emit(std::string_view, const tessarin_interface::BatchStreamEvent& event) override {
    sink_.emit(batch_run::Progress{event});
  }
  bool cancelled() const override { return sink_.is_cancelled(); }

 private:
  BatchEventSink sink_;
};

}  // namespace

vaviroru2_core::BatchRunParams batch_run_params(TranscriptionParams params,
                                                std::vector<vaviroru2_core::SpeakerProfile> speakers) {
  vaviroru2_core::BatchRunParams run;
  run.session_id = std::move(params.session_id);
  run.file_path = std::move(params.file_path);
  run.base_url = std::move(params.base_url);
  run.api_key = std::move(params.api_key);
  run.provider = params.provider;
  run.model = std::move(params.model);
  run.languages = std::move(params.languages);
  run.keywords = std::move(params.keywords);
  run.num_speakers = params.num_speakers;
  run.min_speakers = params.min_speakers;
  run.max_speakers = params.max_speakers;
  run.speakers = std::move(speakers);
  return run;
}

async::Task<void> transcribe_batch(TranscriptionParams params, std::vector<vaviroru2_core::SpeakerProfile> speakers,
                                   BatchEventSink sink, vaviroru2_core::BatchRunRoutes routes) {
  sink.emit(batch_run::Started{});
  auto progress = std::make_shared<SessionProgressSink>(sink);
  auto running = vaviroru2_core::run_batch_transcription(batch_run_params(std::move(params), std::move(speakers)),
                                                         std::move(progress), std::move(routes));
  auto outcome = co_await std::move(running);
  if (!outcome) {
    sink.emit(batch_run::Failed{vaviroru2_core::batch_error_code(outcome.error().kind), outcome.error().to_string()});
    co_return;
  }
  sink.emit(batch_run::TranscriptionCompleted{std::move(outcome->response), outcome->mode});
  sink.emit(batch_run::BatchCompleted{});
}

}  // namespace transcription_plugin
