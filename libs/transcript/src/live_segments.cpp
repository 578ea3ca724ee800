#include "transcript/live_segments.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "fingerprint.hpp"
#include "transcript/arithmetic.hpp"
#include "unicode.hpp"

namespace transcript {
namespace {

bool word_before(const FinalizedWord& a, const FinalizedWord& b) {
  if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
  return a.id < b.id;
}

bool partial_before(const PartialWord& a, const PartialWord& b) {
  if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
  if (a.end_ms != b.end_ms) return a.end_ms < b.end_ms;
  return a.channel < b.channel;
}

// Inserts into a sorted list holding at most `room` entries: at a full list an entry that would
// come first is dropped, otherwise the oldest entry makes way.
template <class T, class Less>
void insert_bounded(std::vector<T>& list, T item, std::size_t room, Less less) {
  auto position = std::lower_bound(list.begin(), list.end(), item, less);
  if (list.size() < room) {
    list.insert(position, std::move(item));
    return;
  }
  if (room == 0 || position == list.begin()) return;
  const auto index = static_cast<std::size_t>(position - list.begin());
  list.erase(list.begin());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index - 1), std::move(item));
}

void apply_new_words(LiveSegmentState& state, const TranscriptDelta& delta) {
  if (!delta.replaced_ids.empty() || !delta.new_words.empty()) {
    std::unordered_set<std::string_view> gone(delta.replaced_ids.begin(), delta.replaced_ids.end());
    for (const auto& word : delta.new_words) gone.insert(word.id);
    std::erase_if(state.final_words, [&](const FinalizedWord& word) { return gone.contains(word.id); });
  }
  for (const auto& word : delta.new_words) {
    FinalizedWord copy = word;
    copy.text = std::string(truncate_utf8(copy.text, kLiveTextBudget));
    insert_bounded(state.final_words, std::move(copy), kLiveWordLimit, word_before);
  }
}

std::size_t text_bytes(const std::vector<FinalizedWord>& words) {
  std::size_t total = 0;
  for (const auto& word : words) total += word.text.size();
  return total;
}

// Keeps the newest words within the text budget; the newest word always stays.
std::size_t enforce_text_budget(std::vector<FinalizedWord>& words) {
  std::size_t total = text_bytes(words);
  if (total <= kLiveTextBudget) return total;
  std::size_t drop = 0;
  while (total > kLiveTextBudget && drop + 1 < words.size()) {
    total -= std::min(total, words[drop].text.size());
    ++drop;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(drop));
  if (!words.empty() && words.front().text.size() > kLiveTextBudget) {
    words.front().text.resize(truncate_utf8(words.front().text, kLiveTextBudget).size());
  }
  return text_bytes(words);
}

std::vector<PartialWord> window_partials(const std::vector<PartialWord>& incoming, std::int64_t cutoff,
                                         std::size_t room, std::size_t budget) {
  std::vector<PartialWord> kept;
  for (const auto& word : incoming) {
    if (word.end_ms < cutoff) continue;
    insert_bounded(kept, word, room, partial_before);
  }
  std::vector<PartialWord> copies;
  std::size_t used = 0;
  for (auto it = kept.rbegin(); it != kept.rend() && used < budget; ++it) {
    PartialWord copy = std::move(*it);
    copy.text.resize(truncate_utf8(copy.text, budget - used).size());
    used += copy.text.size();
    copies.push_back(std::move(copy));
  }
  std::reverse(copies.begin(), copies.end());
  return copies;
}

std::uint64_t fingerprint_of(const LiveTranscriptSegment& segment) {
  Fingerprint hash;
  hash.add(static_cast<std::uint64_t>(segment.key.channel));
  hash.add_optional(segment.key.speaker_index);
  hash.add_optional(segment.key.speaker_human_id);
  hash.add(static_cast<std::uint64_t>(segment.start_ms));
  hash.add(static_cast<std::uint64_t>(segment.end_ms));
  hash.add(segment.text);
  hash.add(segment.words.size());
  for (const auto& word : segment.words) {
    hash.add(word.text);
    hash.add(static_cast<std::uint64_t>(word.start_ms));
    hash.add(static_cast<std::uint64_t>(word.end_ms));
    hash.add(static_cast<std::uint64_t>(word.channel));
    hash.add(static_cast<std::uint64_t>(word.is_final));
    hash.add_optional(word.id);
  }
  return hash.value();
}

bool closing_punctuation(char c) {
  return std::string_view(",.;:!?)}]'").find(c) != std::string_view::npos;
}

}  // namespace

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string segment_text_piece(std::string_view text, bool first) {
  const std::string_view trimmed = unicode::trim_start(text);
  if (trimmed.empty() || (!first && text.front() == ' ')) return std::string(text);
  if (first || closing_punctuation(trimmed.front())) return std::string(trimmed);
  std::string piece;
  piece.reserve(trimmed.size() + 1);
  piece.push_back(' ');
  piece.append(trimmed);
  return piece;
}

std::string live_segment_id(const SegmentKey& key, const std::vector<SegmentWord>& words) {
  std::string id = std::to_string(static_cast<int>(key.channel));
  id += ':';
  id += key.speaker_index ? std::to_string(*key.speaker_index) : "none";
  id += ':';
  id += key.speaker_human_id ? *key.speaker_human_id : "none";
  id += ':';
  if (words.empty()) return id + "none:none";
  const SegmentWord& first = words.front();
  id += first.id ? *first.id : "start:" + std::to_string(first.start_ms);
  id += ':';
  const SegmentWord& last = words.back();
  id += last.id ? *last.id : "end:" + std::to_string(last.end_ms);
  return id;
}

std::optional<LiveTranscriptSegment> build_live_segment(CollectedSegment segment) {
  if (segment.words.empty()) return std::nullopt;
  std::string text;
  for (std::size_t k = 0; k < segment.words.size(); ++k) {
    auto& word = segment.words[k];
    word.text = segment_text_piece(word.text, k == 0);
    text += word.text;
  }
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return std::nullopt;
  LiveTranscriptSegment out;
  out.id = live_segment_id(segment.key, segment.words);
  out.start_ms = segment.words.front().start_ms;
  out.end_ms = segment.words.back().end_ms;
  out.text = std::string(trimmed);
  out.key = std::move(segment.key);
  out.words = std::move(segment.words);
  return out;
}

std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveSegmentState& state,
                                                               const TranscriptDelta& delta) {
  apply_new_words(state, delta);

  std::optional<std::int64_t> latest_end;
  for (const auto& word : state.final_words) latest_end = std::max(latest_end.value_or(word.end_ms), word.end_ms);
  for (const auto& word : delta.partials) latest_end = std::max(latest_end.value_or(word.end_ms), word.end_ms);
  const std::int64_t cutoff = saturating_sub(latest_end.value_or(0), kLiveRetentionMs);

  std::erase_if(state.final_words, [&](const FinalizedWord& word) { return word.end_ms < cutoff; });
  if (state.final_words.size() > kLiveWordLimit) {
    state.final_words.erase(state.final_words.begin(),
                            state.final_words.end() - static_cast<std::ptrdiff_t>(kLiveWordLimit));
  }
  const std::size_t total = enforce_text_budget(state.final_words);

  if (state.final_words.size() >= kLiveWordLimit || total >= kLiveTextBudget) {
    state.partials.clear();
  } else {
    state.partials = window_partials(delta.partials, cutoff, kLiveWordLimit - state.final_words.size(),
                                     kLiveTextBudget - total);
  }
  return refresh_live_segments(state);
}

std::optional<LiveTranscriptSegmentDelta> refresh_live_segments(LiveSegmentState& state) {
  auto collected =
      collect_segments(state.final_words, state.partials, state.assignments, state.collect_options);
  LiveTranscriptSegmentDelta delta;
  std::map<std::string, std::uint64_t, std::less<>> fingerprints;
  for (auto& segment : collected) {
    auto built = build_live_segment(std::move(segment));
    if (!built) continue;
    const std::uint64_t fingerprint = fingerprint_of(*built);
    const auto known = state.fingerprints.find(built->id);
    const bool unchanged = known != state.fingerprints.end() && known->second == fingerprint;
    fingerprints.insert_or_assign(built->id, fingerprint);
    if (!unchanged) delta.upserts.push_back(std::move(*built));
  }
  for (const auto& [id, fingerprint] : state.fingerprints) {
    if (!fingerprints.contains(id)) delta.removed_ids.push_back(id);
  }
  state.fingerprints = std::move(fingerprints);
  if (delta.upserts.empty() && delta.removed_ids.empty()) return std::nullopt;
  return delta;
}

}  // namespace transcript
