#pragma once
// One batch transcription of a finished recording: read the file's format, pick the route by
// provider, transcribe, adjust the speakers, return the transcript or the run's error.
#include "vaviroru2-core/errors.hpp"
#include "vaviroru2-core/progressive_actor.hpp"
#include "vaviroru2-core/run_records.hpp"

#include <tessarin-client/adapter_kind.hpp>
#include <tessarin-interface/listen_params.hpp>

#include <expected>
#include <functional>

namespace vaviroru2_core {

using BatchRunOutcome = std::expected<BatchRunOutput, BatchRunError>;

// The routes and steps a run hands its work to. By default: the on-device routes run Sorvel and Apple
// Speech (whose bridges refuse on this platform), the speaker step improves the transcript's speakers,
// and the direct route is direct_batch_transcribe. The streamed and on-device routes run inside
// batch_session_span(); the direct route opens its own around each provider request.
struct BatchRunRoutes {
  std::function<async::Task<BatchRunOutcome>(BatchRunParams, tessarin_interface::ListenParams,
                                             tessarin_client::AdapterKind)>
      direct;
  std::function<async::Task<BatchRunOutcome>(BatchRunParams, tessarin_interface::ListenParams, BatchProgressSinkRef)>
      sorvel;
  std::function<async::Task<BatchRunOutcome>(BatchRunParams, tessarin_interface::ListenParams, BatchProgressSinkRef)>
      apple_speech;
  // Never fails the run; changes the transcript in place.
  std::function<async::Task<void>(const BatchRunParams&, const tessarin_interface::ListenParams&,
                                  tessarin_interface::BatchResponse&, BatchProgressSinkRef)>
      post_process;
  EngineStreamTasks engines;
};
BatchRunRoutes default_batch_run_routes();

async::Task<BatchRunOutcome> run_batch_transcription(BatchRunParams params, BatchProgressSinkRef sink,
                                                     BatchRunRoutes routes = default_batch_run_routes());

}  // namespace vaviroru2_core
