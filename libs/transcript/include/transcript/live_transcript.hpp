#pragma once
// The live transcript record a listener keeps for one live stream: the segment window, the
// normalizer, the provider id it was made for and the ingest state.
#include <optional>
#include <string>
#include <utility>

#include "transcript/delta.hpp"
#include "transcript/ingest.hpp"
#include "transcript/live_segments.hpp"
#include "transcript/normalizer.hpp"

namespace transcript {

struct LiveTranscriptState {
  LiveSegmentState segments;
  LiveWordNormalizer normalizer;
  std::string provider_id;
  LiveWordTracker tracker;
};

inline std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveTranscriptState& state,
                                                                      const TranscriptDelta& delta) {
  return upsert_live_segments(state.segments, delta);
}

inline std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveTranscriptState& state,
                                                                      TranscriptDelta&& delta) {
  return upsert_live_segments(state.segments, std::move(delta));
}

inline std::optional<LiveTranscriptSegmentDelta> refresh_live_segments(LiveTranscriptState& state) {
  return refresh_live_segments(state.segments);
}

}  // namespace transcript
