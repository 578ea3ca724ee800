#include "vaviroru2-core/run.hpp"

#include "vaviroru2-core/direct_run.hpp"
#include "vaviroru2-core/local_engines.hpp"
#include "vaviroru2-core/openai_progressive.hpp"
#include "vaviroru2-core/post_processing.hpp"
#include "vaviroru2-core/route.hpp"

#include <async/span.hpp>
#include <async/task.hpp>
#include <audio-utils/decoder.hpp>
#include <base/log.hpp>

#include <algorithm>

namespace vaviroru2_core {

using namespace tessarin_interface;
using Kind = BatchRunError::Kind;

namespace {

struct AudioFacts {
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
};

std::expected<AudioFacts, std::string> read_audio_facts(const std::string& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return std::unexpected(decoder.error().to_string());
  // Channel counts past 255 saturate; nothing is sized from this count here.
  const auto channels = std::min<std::size_t>(decoder->channel_count(), 255);
  return AudioFacts{decoder->sample_rate(), static_cast<std::uint8_t>(channels)};
}

async::Task<BatchRunOutcome> direct_route(BatchRunParams params, ListenParams listen, tessarin_client::AdapterKind kind) {
  DirectBatchRequest request{params.session_id, params.file_path, params.base_url, params.api_key};
  auto direct = direct_batch_transcribe(std::move(request), std::move(listen), kind);
  auto outcome = co_await std::move(direct);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return BatchRunOutput{std::move(params.session_id), std::move(*outcome), BatchRunMode::direct};
}

// An on-device job's raw failure text: classified for the user and reported under its operation.
std::string classify_and_report(const std::string& raw, std::string_view operation) {
  auto user = classify_batch_error_message(raw);
  report_batch_operation_failure(operation, raw);
  return user;
}

LocalEngineRequest local_engine_request(const BatchRunParams& params, BatchProgressSinkRef sink) {
  return {params.session_id, params.model, params.languages, params.num_speakers, params.file_path, std::move(sink)};
}

BatchRunOutcome from_local_engine(std::expected<LocalEngineOutput, LocalEngineFailure> result) {
  if (!result)
    return std::unexpected(
        BatchRunError::with_message(Kind::DirectRequestFailed, std::move(result.error().provider), std::move(result.error().message)));
  return BatchRunOutput{std::move(result->session_id), std::move(result->response), result->mode};
}

async::Task<BatchRunOutcome> sorvel_route(BatchRunParams params, ListenParams, BatchProgressSinkRef sink) {
  auto task = sorvel_batch_task(local_engine_request(params, std::move(sink)), classify_and_report);
  co_return from_local_engine(co_await std::move(task));
}

async::Task<BatchRunOutcome> apple_speech_route(BatchRunParams params, ListenParams, BatchProgressSinkRef sink) {
  auto task = apple_speech_batch_task(local_engine_request(params, std::move(sink)), classify_and_report);
  co_return from_local_engine(co_await std::move(task));
}

async::Task<void> adjust_speakers(const BatchRunParams& params, const ListenParams& listen, BatchResponse& response,
                                  BatchProgressSinkRef sink) {
  SpeakerStepInput input{params.session_id, params.file_path, params.provider, params.base_url,
                         listen,            params.speakers,  std::move(sink)};
  auto step = improve_speakers(std::move(input), response);
  co_await std::move(step);
}

}  // namespace

BatchRunRoutes default_batch_run_routes() {
  BatchRunRoutes routes;
  routes.direct = direct_route;
  routes.sorvel = sorvel_route;
  routes.apple_speech = apple_speech_route;
  routes.post_process = adjust_speakers;
  routes.engines = default_engine_stream_tasks();
  return routes;
}

async::Task<BatchRunOutcome> run_batch_transcription(BatchRunParams params, BatchProgressSinkRef sink,
                                                     BatchRunRoutes routes) {
  auto read = [path = params.file_path] { return read_audio_facts(path); };
  auto job = async::spawn_blocking(std::move(read));
  auto joined = co_await job.join();
  if (!joined) {
    base::log::error(kBatchLogTarget, "audio_metadata_task_join_failed",
                     {{"error.type", "audio_metadata_task_join_failed"}});
    co_return std::unexpected(BatchRunError::of(Kind::AudioMetadataJoinFailed));
  }
  if (!*joined) {
    const auto& raw = joined->error();
    auto user = classify_batch_error_message(raw);
    report_batch_operation_failure("audio_metadata_read", raw);
    co_return std::unexpected(BatchRunError::with_message(Kind::AudioMetadataReadFailed, "", std::move(user)));
  }
  const auto listen = batch_listen_params(params, (*joined)->sample_rate, (*joined)->channels);
  const auto route = batch_route(params, listen);
  BatchRunOutcome outcome;
  switch (route.kind) {
    case BatchRoute::Kind::refused: co_return std::unexpected(route.refusal);
    case BatchRoute::Kind::direct: {
      auto direct = routes.direct(params, listen, route.adapter);
      outcome = co_await std::move(direct);
      break;
    }
    case BatchRoute::Kind::sorvel: {
      auto local = async::in_span(batch_session_span(), routes.sorvel(params, listen, sink));
      outcome = co_await std::move(local);
      break;
    }
    case BatchRoute::Kind::apple_speech: {
      auto local = async::in_span(batch_session_span(), routes.apple_speech(params, listen, sink));
      outcome = co_await std::move(local);
      break;
    }
    case BatchRoute::Kind::streamed: {
      auto engine = resolve_progressive_engine(params, listen);
      if (!engine) co_return std::unexpected(std::move(engine.error()));
      ProgressiveStartArgs args;
      args.file_path = params.file_path;
      args.base_url = params.base_url;
      args.api_key = params.api_key;
      args.listen = listen;
      args.engine = *engine;
      args.provider = std::string(progressive_engine_name(*engine));
      args.job_id = params.session_id;
      args.sink = sink;
      auto streamed = async::in_span(batch_session_span(), run_batch_actor(std::move(args), routes.engines));
      outcome = co_await std::move(streamed);
      break;
    }
  }
  if (!outcome) co_return outcome;
  auto adjusting = routes.post_process(params, listen, outcome->response, sink);
  co_await std::move(adjusting);
  co_return outcome;
}

}  // namespace vaviroru2_core
