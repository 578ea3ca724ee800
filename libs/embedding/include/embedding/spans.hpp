#pragma once
// Which stretches of a transcript's audio to embed for each speaker: a speaker's nearby words joined
// into spans, every moment in which another speaker of the same channel talks cut out, pieces shorter
// than the minimum dropped, longer ones trimmed to their middle, the longest few kept. Pure; never fails.
#include <cstdint>
#include <span>
#include <vector>

#include <embedding/assignment.hpp>

namespace embedding {

// One word or utterance with its speaker (channel and optional label; no label is a speaker of its own).
struct SpeakerInterval {
  SpeakerKey speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// Every caller uses these values.
struct SpanSelectionConfig {
  std::int64_t max_gap_ms = 400;     // the longest silence that still joins two intervals of one speaker
  std::int64_t min_span_ms = 1500;   // the shortest stretch kept
  std::int64_t max_span_ms = 10000;  // longer stretches are trimmed to their middle; the full-quality length
  std::uint64_t max_spans_per_speaker = 3;
};

struct SpeakerSpan {
  SpeakerKey speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  double quality_score = 0;  // length / max_span_ms, clamped to [0, 1]
  friend bool operator==(const SpeakerSpan&, const SpeakerSpan&) = default;
};

// Plain time interval for `subtract_intervals`.
struct TimeInterval {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const TimeInterval&, const TimeInterval&) = default;
};

// Speakers in key order (channel, then label with "no label" first), each with at most
// `max_spans_per_speaker` stretches, longest first; equal lengths keep their time order. Intervals with
// end <= start are ignored.
std::vector<SpeakerSpan> select_speaker_spans(std::span<const SpeakerInterval> intervals,
                                              const SpanSelectionConfig& config = {});

// The parts of `span` that none of `others` covers, in time order (others taken one after the other;
// intervals that only touch do not overlap).
std::vector<TimeInterval> subtract_intervals(TimeInterval span, std::span<const TimeInterval> others);

}  // namespace embedding
