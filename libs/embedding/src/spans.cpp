#include <embedding/spans.hpp>

#include <algorithm>
#include <cstddef>

namespace embedding {
namespace {

__extension__ using Wide = __int128;  // a gap between two std::int64_t times cannot overflow

struct Joined {
  SpeakerKey speaker;
  TimeInterval time;
};

// end - start for end > start, exact over the whole signed range.
std::uint64_t length_of(const TimeInterval& t) {
  return static_cast<std::uint64_t>(t.end_ms) - static_cast<std::uint64_t>(t.start_ms);
}

bool key_less(const SpeakerKey& a_key, std::int64_t a_start, const SpeakerKey& b_key, std::int64_t b_start) {
  if (a_key != b_key) return a_key < b_key;
  return a_start < b_start;
}

std::vector<Joined> join_intervals(std::span<const SpeakerInterval> intervals, std::int64_t max_gap_ms) {
  std::vector<SpeakerInterval> sorted;
  sorted.reserve(intervals.size());
  for (const auto& i : intervals) {
    if (i.start_ms < i.end_ms) sorted.push_back(i);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const SpeakerInterval& a, const SpeakerInterval& b) {
    return key_less(a.speaker, a.start_ms, b.speaker, b.start_ms);
  });
  std::vector<Joined> joined;
  for (const auto& i : sorted) {
    if (!joined.empty()) {
      auto& last = joined.back();
      const Wide gap = static_cast<Wide>(i.start_ms) - last.time.end_ms;
      if (last.speaker == i.speaker && gap <= max_gap_ms && i.start_ms >= last.time.start_ms) {
        last.time.end_ms = std::max(last.time.end_ms, i.end_ms);
        continue;
      }
    }
    joined.push_back({i.speaker, {i.start_ms, i.end_ms}});
  }
  std::stable_sort(joined.begin(), joined.end(), [](const Joined& a, const Joined& b) {
    return key_less(a.speaker, a.time.start_ms, b.speaker, b.time.start_ms);
  });
  return joined;
}

}  // namespace

std::vector<TimeInterval> subtract_intervals(TimeInterval span, std::span<const TimeInterval> others) {
  std::vector<TimeInterval> pieces{span};
  for (const auto& other : others) {
    std::vector<TimeInterval> next;
    next.reserve(pieces.size() + 1);
    for (const auto& piece : pieces) {
      if (!(other.end_ms > piece.start_ms && other.start_ms < piece.end_ms)) {
        next.push_back(piece);
        continue;
      }
      if (other.start_ms > piece.start_ms) next.push_back({piece.start_ms, other.start_ms});
      if (other.end_ms < piece.end_ms) next.push_back({other.end_ms, piece.end_ms});
    }
    pieces = std::move(next);
  }
  return pieces;
}

std::vector<SpeakerSpan> select_speaker_spans(std::span<const SpeakerInterval> intervals,
                                              const SpanSelectionConfig& config) {
  const auto joined = join_intervals(intervals, config.max_gap_ms);
  const auto max_span = static_cast<std::uint64_t>(std::max<std::int64_t>(config.max_span_ms, 0));
  std::vector<SpeakerSpan> result;
  for (std::size_t run_start = 0; run_start < joined.size();) {
    const SpeakerKey& speaker = joined[run_start].speaker;
    std::size_t run_end = run_start;
    while (run_end < joined.size() && joined[run_end].speaker == speaker) ++run_end;

    std::vector<TimeInterval> others;
    for (const auto& j : joined) {
      if (j.speaker.channel == speaker.channel && j.speaker != speaker) others.push_back(j.time);
    }
    struct Kept {
      SpeakerSpan span;
      std::uint64_t length;
    };
    std::vector<Kept> kept;
    for (std::size_t k = run_start; k < run_end; ++k) {
      for (auto piece : subtract_intervals(joined[k].time, others)) {
        std::uint64_t length = length_of(piece);
        if (length > max_span) {
          const std::uint64_t excess = length - max_span;
          piece.start_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(piece.start_ms) + excess / 2);
          piece.end_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(piece.start_ms) + max_span);
          length = max_span;
        }
        if (config.min_span_ms > 0 && length < static_cast<std::uint64_t>(config.min_span_ms)) continue;
        const double score =
            max_span == 0 ? 1.0 : std::clamp(static_cast<double>(length) / static_cast<double>(max_span), 0.0, 1.0);
        kept.push_back({{speaker, piece.start_ms, piece.end_ms, score}, length});
      }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.length > b.length; });
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(kept.size(), config.max_spans_per_speaker));
    for (std::size_t k = 0; k < take; ++k) result.push_back(kept[k].span);
    run_start = run_end;
  }
  return result;
}

}  // namespace embedding
