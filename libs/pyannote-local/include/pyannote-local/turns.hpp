#pragma once
// From window activity to one timeline: a cluster is active in a global frame when at least half of the
// windows covering it say so; runs of active frames become turns, speakers are renumbered by first
// appearance. Pure; never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <pyannote-local/types.hpp>

namespace pyannote_local {

// Global frames of a recording: floor((max(total, 160000) - 721) / 270).
std::uint64_t global_frame_count(std::uint64_t total_samples);

// `window_frames[w]` holds window w's valid frames; `speakers[c].speaker` is cluster number c.
DiarizationResult build_diarized_turns(std::uint64_t total_samples, std::uint64_t step_samples,
                                       std::span<const std::vector<FrameSpeakers>> window_frames,
                                       std::span<const WindowEmbedding> embeddings,
                                       std::span<const std::uint64_t> labels, std::vector<DiarizedSpeaker> speakers,
                                       float min_turn_seconds, float turn_merge_gap_seconds);

// Speakers numbered 0, 1, ... by first appearance in the turns; the speaker list sorted by the new number.
void renumber_speakers(DiarizationResult& result);

struct TimeSpan {
  double start = 0, end = 0;
};
// Per span: the speaker of the turn overlapping it most (the first on ties), else of the nearest turn.
std::vector<std::optional<std::uint64_t>> speaker_for_spans(std::span<const TimeSpan> spans,
                                                            std::span<const DiarizedTurn> turns);

}  // namespace pyannote_local
