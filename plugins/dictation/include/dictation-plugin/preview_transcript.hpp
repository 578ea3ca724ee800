#pragma once
// The live preview's text: committed segments (keyed by start time, or by count for providers whose
// start times do not tell segments apart) and the interim tail no segment covers yet.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tessarin-interface/stream.hpp>

#include "dictation-plugin/records.hpp"

namespace dictation {

class PreviewTranscript {
 public:
  explicit PreviewTranscript(std::string_view provider) : key_by_count_(provider == "cartesia") {}

  // The committed segments joined by one space each.
  std::string committed_text() const;
  // An interim text that no committed segment covers is still waiting.
  bool partial_pending() const { return partial_segment_ && !partial_segment_->second.empty(); }

  // The update a result gives: none for results that are not transcripts, have no alternative, or
  // whose start is not a finite number (the state is then unchanged).
  friend std::optional<TranscriptUpdate> apply_preview_result(PreviewTranscript& state,
                                                              tessarin_interface::StreamResponse result);

 private:
  using Segment = std::pair<double, std::string>;
  std::vector<Segment> segments_;  // ascending by key
  std::optional<Segment> partial_segment_;
  bool key_by_count_ = false;
};

std::optional<TranscriptUpdate> apply_preview_result(PreviewTranscript& state, tessarin_interface::StreamResponse result);

}  // namespace dictation
