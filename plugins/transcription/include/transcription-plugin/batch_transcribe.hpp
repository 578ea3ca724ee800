#pragma once
// The run of one batch session: the batch orchestration over the session's parameters and known
// speakers, reported through the session's sink ("started", progress, then the completion or one
// failure with its code).
#include "transcription-plugin/batch_records.hpp"
#include "transcription-plugin/batch_sessions.hpp"

#include <vaviroru2-core/run.hpp>

#include <vector>

namespace transcription_plugin {

vaviroru2_core::BatchRunParams batch_run_params(TranscriptionParams params,
                                                std::vector<vaviroru2_core::SpeakerProfile> speakers);

// Never fails: a failed run ends with `Failed` (its error's code, or `unknown`).
async::Task<void> transcribe_batch(TranscriptionParams params, std::vector<vaviroru2_core::SpeakerProfile> speakers,
                                   BatchEventSink sink,
                                   vaviroru2_core::BatchRunRoutes routes = vaviroru2_core::default_batch_run_routes());

}  // namespace transcription_plugin
