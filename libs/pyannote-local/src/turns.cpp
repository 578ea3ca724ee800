#include <pyannote-local/turns.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace pyannote_local {
namespace {

double frame_start_seconds(std::uint64_t k) {
  return static_cast<double>(kFrameStep * k + kFrameOffset) / static_cast<double>(kSampleRate);
}

}  // namespace

std::uint64_t global_frame_count(std::uint64_t total_samples) {
  return (std::max(total_samples, kWindowSamples) - kFrameOffset) / kFrameStep;
}

DiarizationResult build_diarized_turns(std::uint64_t total_samples, std::uint64_t step_samples,
                                       std::span<const std::vector<FrameSpeakers>> window_frames,
                                       std::span<const WindowEmbedding> embeddings,
                                       std::span<const std::uint64_t> labels, std::vector<DiarizedSpeaker> speakers,
                                       float min_turn_seconds, float turn_merge_gap_seconds) {
  const std::uint64_t frames = global_frame_count(total_samples);
  const std::uint64_t step_frames = step_samples / kFrameStep;
  std::vector<std::uint16_t> coverage(frames, 0);
  std::vector<std::vector<std::uint16_t>> counts(speakers.size(), std::vector<std::uint16_t>(frames, 0));

  for (std::size_t w = 0; w < window_frames.size(); ++w) {
    const std::uint64_t offset = w * step_frames;
    for (std::uint64_t k = 0; k < window_frames[w].size(); ++k)
      if (offset + k < frames) ++coverage[offset + k];
  }
  for (std::size_t e = 0; e < std::min(labels.size(), embeddings.size()); ++e) {
    const auto& emb = embeddings[e];
    if (labels[e] >= counts.size() || emb.window_index >= window_frames.size() || emb.local_speaker > 2) continue;
    const std::uint64_t offset = emb.window_index * step_frames;
    const auto& wf = window_frames[emb.window_index];
    for (std::uint64_t k = 0; k < wf.size(); ++k)
      if (wf[k][emb.local_speaker] == 1 && offset + k < frames) ++counts[labels[e]][offset + k];
  }

  const double end_of_audio = static_cast<double>(total_samples) / static_cast<double>(kSampleRate);
  std::vector<std::pair<DiarizedTurn, std::size_t>> all;  // turn, cluster
  for (std::size_t c = 0; c < counts.size(); ++c) {
    std::vector<DiarizedTurn> turns;
    for (std::uint64_t k = 0; k < frames;) {
      auto active = [&](std::uint64_t f) { return coverage[f] > 0 && 2u * counts[c][f] >= coverage[f]; };
      if (!active(k)) {
        ++k;
        continue;
      }
      std::uint64_t b = k;
      while (b < frames && active(b)) ++b;
      const double start = frame_start_seconds(k), end = frame_start_seconds(b);
      if (!turns.empty() && start - turns.back().end_seconds < turn_merge_gap_seconds) {
        turns.back().end_seconds = end;
      } else {
        turns.push_back({start, end, c});
      }
      k = b;
    }
    for (auto& t : turns) {
      if (!(t.end_seconds - t.start_seconds >= min_turn_seconds)) continue;
      t.end_seconds = std::isnan(t.end_seconds) ? end_of_audio : std::min(t.end_seconds, end_of_audio);
      if (t.start_seconds < t.end_seconds) all.push_back({t, c});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (total_order_less(a.first.start_seconds, b.first.start_seconds)) return true;
    if (total_order_less(b.first.start_seconds, a.first.start_seconds)) return false;
    return a.second < b.second;
  });

  DiarizationResult result;
  std::vector<bool> used(speakers.size(), false);
  for (const auto& [turn, cluster] : all) {
    result.turns.push_back(turn);
    used[cluster] = true;
  }
  for (std::size_t c = 0; c < speakers.size(); ++c)
    if (used[c]) result.speakers.push_back(std::move(speakers[c]));
  renumber_speakers(result);
  return result;
}

void renumber_speakers(DiarizationResult& result) {
  std::map<std::uint64_t, std::uint64_t> number;
  for (auto& t : result.turns) t.speaker = number.try_emplace(t.speaker, number.size()).first->second;
  for (auto& s : result.speakers) {
    if (auto it = number.find(s.speaker); it != number.end()) s.speaker = it->second;
  }
  std::stable_sort(result.speakers.begin(), result.speakers.end(),
                   [](const DiarizedSpeaker& a, const DiarizedSpeaker& b) { return a.speaker < b.speaker; });
}

std::vector<std::optional<std::uint64_t>> speaker_for_spans(std::span<const TimeSpan> spans,
                                                            std::span<const DiarizedTurn> turns) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const auto& span : spans) {
    if (turns.empty()) {
      out.emplace_back();
      continue;
    }
    std::optional<std::uint64_t> overlapping, nearest;
    double best_overlap = 0, best_gap = std::numeric_limits<double>::infinity();
    for (const auto& t : turns) {
      const double ts = std::isnan(t.start_seconds) ? span.start : t.start_seconds;
      const double te = std::isnan(t.end_seconds) ? span.end : t.end_seconds;
      const double overlap = std::min(span.end, te) - std::max(span.start, ts);
      if (overlap > 0) {
        if (!overlapping || overlap > best_overlap) overlapping = t.speaker, best_overlap = overlap;
      } else {
        const double gap = te > span.start ? ts - span.end : span.start - te;
        if (!nearest || gap < best_gap) nearest = t.speaker, best_gap = gap;
      }
    }
    out.push_back(overlapping ? overlapping : nearest);
  }
  return out;
}

}  // namespace pyannote_local
