#include "dictation-plugin/preview_transcript.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <base/utf8.hpp>

namespace dictation {

std::string PreviewTranscript::committed_text() const {
  std::string text;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) text += ' ';
    text += segments_[i].second;
  }
  return text;
}

std::optional<TranscriptUpdate> apply_preview_result(PreviewTranscript& state, tessarin_interface::StreamResponse result) {
  auto* response = std::get_if<tessarin_interface::TranscriptResponse>(&result);
  if (response == nullptr || response->channel.alternatives.empty()) return std::nullopt;
  if (!std::isfinite(response->start)) return std::nullopt;
  std::string text(base::trim_unicode_white_space(response->channel.alternatives.front().transcript));
  const double key = state.key_by_count_ ? static_cast<double>(state.segments_.size()) : response->start;

  auto& segments = state.segments_;
  auto same_key = std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.first == key; });
  if (response->is_final && !text.empty()) {
    if (same_key != segments.end()) {
      same_key->second = std::move(text);
    } else {
      segments.emplace_back(key, std::move(text));
      std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.first, b.first) < 0;
      });
    }
    if (state.partial_segment_ && key >= state.partial_segment_->first) state.partial_segment_.reset();
  } else if (same_key == segments.end()) {
    state.partial_segment_.emplace(key, std::move(text));
  }

  TranscriptUpdate update;
  update.text = state.committed_text();
  if (state.partial_segment_) update.partial = state.partial_segment_->second;
  return update;
}

}  // namespace dictation
