#pragma once
// The speaker step that ends every batch run: local diarization when the run is local (an on-device
// engine or a local server), speaker consolidation otherwise. The choice of channels runs in the caller's
// task, the heavy work on the runtime's blocking pool, and its outcome is written into the transcript
// and logged. The step never fails the run: on any failure the transcript stays as it was.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <async/core.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/listen_params.hpp>
#include <vaviroru2-core/consolidation.hpp>
#include <vaviroru2-core/local_diarization.hpp>
#include <vaviroru2-core/progress.hpp>
#include <vaviroru2-core/run_records.hpp>

namespace vaviroru2_core {

struct SpeakerStepInput {
  std::string session_id;  // the job id of its progress events
  std::filesystem::path audio_path;
  BatchProvider provider = BatchProvider::deepgram;
  std::string base_url;
  tessarin_interface::ListenParams params;  // the recording's channel count and the speaker counts
  std::vector<embedding::SpeakerProfile> known_speakers;
  BatchProgressSinkRef sink;
};

// The models the steps load; the embedded ones unless a test gives others.
struct SpeakerStepModels {
  DiarizationLoader diarization = embedded_diarization_loader();
  EmbedderLoader embedder = embedded_embedder_loader();
};

// The channels local diarization takes: no speaker labels yet, and chosen by the speaker-count rules.
std::vector<DiarizationChannelInput> select_diarization_channels(const tessarin_interface::ListenParams& params,
                                                                 const tessarin_interface::BatchResponse& response,
                                                                 bool shared_mic);

struct ConsolidationPlan {
  std::vector<ConsolidationChannel> channels;
  bool mark_shared_mic = false;  // a shared microphone with several labels that needs no consolidation
};
// The channels consolidation takes: those with too many labels for their cap, or all considered ones
// when there are known speakers.
ConsolidationPlan plan_consolidation(const tessarin_interface::ListenParams& params,
                                     const tessarin_interface::BatchResponse& response, bool has_profiles);

// Local diarization when `is_local_batch_run`, consolidation otherwise. `response` must outlive the await.
async::Task<void> improve_speakers(SpeakerStepInput input, tessarin_interface::BatchResponse& response,
                                   SpeakerStepModels models = {});

async::Task<void> local_diarization_step(SpeakerStepInput input, tessarin_interface::BatchResponse& response,
                                         DiarizationLoader load);
async::Task<void> speaker_consolidation_step(SpeakerStepInput input, tessarin_interface::BatchResponse& response,
                                             EmbedderLoader load);

}  // namespace vaviroru2_core
