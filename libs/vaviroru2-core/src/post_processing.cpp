#include <vaviroru2-core/post_processing.hpp>

#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <vaviroru2-core/consolidation_results.hpp>
#include <vaviroru2-core/speakers.hpp>

#include <chrono>

namespace vaviroru2_core {
namespace {

constexpr const char* kTarget = "vaviroru2_core::speakers";

std::uint64_t elapsed_ms(async::TimePoint started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - started).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string speakers_text(const DiarizationSummary& summary) {
  std::string out = "[";
  for (std::size_t i = 0; i < summary.channel_speakers.size(); ++i)
    out += (i ? ", (" : "(") + std::to_string(summary.channel_speakers[i].first) + ", " +
           std::to_string(summary.channel_speakers[i].second) + ")";
  return out + "]";
}

struct StepEvents {
  const char* provider;
  const char* failed;  // also its error.type
  const char* join_failed;
};

// Runs `job` on the blocking pool; a job that could not be joined or returned an error text is logged
// and changes nothing, a result goes to `on_success` with the milliseconds since the start.
template <class Job, class OnSuccess>
async::Task<void> run_speaker_job(Job job, StepEvents events, OnSuccess on_success) {
  const auto started = async::Clock::global().now();
  auto handle = async::spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) {
    base::log::error(kTarget, events.join_failed, {{"error.type", "local_task_join_failed"}});
    co_return;
  }
  if (!*joined) {  // the error text is not logged
    base::log::warn(kTarget, events.failed,
                    {{"corvane.stt.provider.name", events.provider},
                     {"elapsed_ms", elapsed_ms(started)},
                     {"error.type", events.failed}});
    co_return;
  }
  on_success(**joined, elapsed_ms(started));
}

}  // namespace

std::vector<DiarizationChannelInput> select_diarization_channels(const tessarin_interface::ListenParams& params,
                                                                 const tessarin_interface::BatchResponse& response,
                                                                 bool shared_mic) {
  const auto& channels = response.results.channels;
  std::vector<DiarizationChannelInput> selected;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (!channel_lacks_speaker_labels(channels[i]) ||
        !channel_needs_local_diarization(params, channels.size(), i, shared_mic))
      continue;
    DiarizationChannelInput input{{}, i};
    for (const auto& alternative : channels[i].alternatives) {
      auto& spans = input.word_spans.emplace_back();
      for (const auto& word : alternative.words) spans.push_back({word.start, word.end});
    }
    selected.push_back(std::move(input));
  }
  return selected;
}

ConsolidationPlan plan_consolidation(const tessarin_interface::ListenParams& params,
                                     const tessarin_interface::BatchResponse& response, bool has_profiles) {
  const auto& channels = response.results.channels;
  const bool shared = is_shared_mic_recording(params, channels);
  ConsolidationPlan plan;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    std::optional<ChannelAudioSource> source;
    bool candidate = false;
    if (channels.size() == 1) {
      if (params.channels <= 1) source = ChannelAudioSource::channel(0);
      else if (params.channels == 2) source = ChannelAudioSource::all_channels();
    } else if (channels.size() == 2 && params.channels == 2) {
      if (i == 1) source = ChannelAudioSource::channel(1);
      else if (shared) {
        source = ChannelAudioSource::channel(0);
        candidate = true;
      }
    }
    if (!source) continue;
    const auto labels = channel_speaker_labels(channels[i]).size();
    if (!has_profiles && labels < 2) continue;
    const auto cap = remaining_speaker_hint(params, i);
    if (has_profiles || (cap && labels > *cap)) {
      plan.channels.push_back({*source, cap, channel_word_timings(channels[i]), i, candidate});
    } else if (candidate && labels >= 2) {
      plan.mark_shared_mic = true;
    }
  }
  return plan;
}

async::Task<void> local_diarization_step(SpeakerStepInput input, tessarin_interface::BatchResponse& response,
                                         DiarizationLoader load) {
  const bool shared = is_shared_mic_recording(input.params, response.results.channels);
  auto selected = select_diarization_channels(input.params, response, shared);
  if (selected.empty()) co_return;
  LocalDiarizationRequest request{input.audio_path,          input.params, std::move(selected), input.known_speakers,
                                  response.results.channels.size(), shared};
  auto job = [request = std::move(request), id = input.session_id, sink = input.sink, load = std::move(load)] {
    ProgressReporter reporter(id, sink);
    return run_local_diarization(request, reporter, load);
  };
  auto apply = [&response](const std::vector<ChannelDiarization>& results, std::uint64_t elapsed) {
    const auto summary = apply_local_diarization(response, results);
    base::log::info(kTarget, "local_diarization_completed",
                    {{"corvane.stt.provider.name", "pyannote-local"},
                     {"elapsed_ms", elapsed},
                     {"diarization.channels", summary.channel_speakers.size()},
                     {"diarization.speakers", speakers_text(summary)},
                     {"diarization.identified", summary.identified},
                     {"diarization.shared_mic", summary.shared_mic}});
  };
  const StepEvents events{"pyannote-local", "local_diarization_failed", "local_diarization_task_join_failed"};
  auto step = run_speaker_job(std::move(job), events, std::move(apply));  // named: see improve_speakers
  co_await std::move(step);
}

async::Task<void> speaker_consolidation_step(SpeakerStepInput input, tessarin_interface::BatchResponse& response,
                                             EmbedderLoader load) {
  auto plan = plan_consolidation(input.params, response, !input.known_speakers.empty());
  if (plan.mark_shared_mic) mark_shared_mic(response);
  if (plan.channels.empty()) co_return;
  auto job = [path = input.audio_path, channels = std::move(plan.channels), profiles = input.known_speakers,
              id = input.session_id, sink = input.sink, load = std::move(load)] {
    ProgressReporter reporter(id, sink);
    return consolidate_speakers(path, channels, profiles, reporter, load);
  };
  auto apply = [&response](const std::vector<ConsolidatedChannel>& results, std::uint64_t elapsed) {
    const auto summaries = apply_speaker_consolidation(response, results);
    base::log::info(kTarget, "speaker_consolidation_completed",
                    {{"corvane.stt.provider.name", "wespeaker-local"},
                     {"elapsed_ms", elapsed},
                     {"consolidation.channels", debug_text(summaries)}});
  };
  const StepEvents events{"wespeaker-local", "speaker_consolidation_failed", "speaker_consolidation_task_join_failed"};
  auto step = run_speaker_job(std::move(job), events, std::move(apply));  // named: see improve_speakers
  co_await std::move(step);
}

async::Task<void> improve_speakers(SpeakerStepInput input, tessarin_interface::BatchResponse& response,
                                   SpeakerStepModels models) {
  // The steps are named before they are awaited: g++ 12 can destroy temporaries of a co_await
  // expression twice.
  if (is_local_batch_run(input.provider, input.base_url)) {
    auto step = local_diarization_step(std::move(input), response, std::move(models.diarization));
    co_await std::move(step);
  } else {
    auto step = speaker_consolidation_step(std::move(input), response, std::move(models.embedder));
    co_await std::move(step);
  }
}

}  // namespace vaviroru2_core
