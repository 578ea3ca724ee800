#include "transcript/normalizer.hpp"

#include <algorithm>

#include "transcript/arithmetic.hpp"
#include "unicode.hpp"

namespace transcript {
namespace {

using tessarin_interface::StreamAlternatives;
using tessarin_interface::StreamWord;
using tessarin_interface::TranscriptResponse;

constexpr std::size_t kShortestRepeat = 6;
constexpr std::size_t kTailMargin = 3;
constexpr std::size_t kShortestFinalizedPrefix = 4;
constexpr std::size_t kAgreeingKeys = 4;
constexpr std::int64_t kShortestSpanMs = 50;
constexpr double kShortestDuration = 0.05;

bool is_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
}

const std::string& text_of(const StreamWord& word) { return word.punctuated_word ? *word.punctuated_word : word.word; }

std::string key_of(const StreamWord& word) {
  std::string key(live_word_key(text_of(word)));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::vector<std::string> all_keys(const std::vector<StreamWord>& words) {
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& word : words) keys.push_back(key_of(word));
  return keys;
}

std::vector<std::string> keyed(const std::vector<StreamWord>& words) {
  std::vector<std::string> keys;
  for (const auto& word : words) {
    if (auto key = key_of(word); !key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

void rebuild_transcript(StreamAlternatives& alternative) {
  std::string text;
  for (const auto& word : alternative.words) {
    const auto display = unicode::trim(text_of(word));
    if (display.empty()) continue;
    if (!text.empty()) text += ' ';
    text += display;
  }
  alternative.transcript = std::move(text);
}

template <class A, class B>
bool equal_run(const A& a, std::size_t a_from, const B& b, std::size_t b_from, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) {
    if (a[a_from + k] != b[b_from + k]) return false;
  }
  return true;
}

// Drops runs of six or more keys that repeat inside one result.
void drop_repeats(StreamAlternatives& alternative) {
  const auto& words = alternative.words;
  const auto keys = all_keys(words);
  std::vector<StreamWord> kept;
  std::vector<std::string> accepted;
  std::vector<std::size_t> positions;
  std::size_t i = 0;
  while (i < words.size()) {
    if (keys[i].empty()) {
      kept.push_back(words[i++]);
      continue;
    }
    const std::size_t remaining = words.size() - i;
    const std::size_t a = accepted.size();
    std::optional<std::pair<std::size_t, std::size_t>> copy;  // length, start
    if (remaining >= kShortestRepeat && a >= kShortestRepeat) {
      for (std::size_t length = std::min(remaining, a); length >= kShortestRepeat && !copy; --length) {
        for (std::size_t p = 0; p + length <= a; ++p) {
          if (equal_run(accepted, p, keys, i, length)) {
            copy.emplace(length, p);
            break;
          }
        }
      }
    }
    if (copy) {
      const auto [length, p] = *copy;
      if (a - p > length + kTailMargin) {
        i += length;
      } else {
        kept.resize(positions[p]);
        accepted.clear();
        positions.clear();
        for (std::size_t k = 0; k < kept.size(); ++k) {
          if (auto key = key_of(kept[k]); !key.empty()) {
            accepted.push_back(std::move(key));
            positions.push_back(k);
          }
        }
      }
      continue;
    }
    accepted.push_back(keys[i]);
    positions.push_back(kept.size());
    kept.push_back(words[i++]);
  }
  if (kept.size() < words.size()) {
    alternative.words = std::move(kept);
    rebuild_transcript(alternative);
  }
}

// Removes the first `count` keyed words and the unkeyed words right after them.
void remove_leading_keyed(StreamAlternatives& alternative, std::size_t count) {
  auto& words = alternative.words;
  std::size_t seen = 0;
  std::size_t cut = 0;
  while (cut < words.size() && seen < count) {
    if (!key_of(words[cut]).empty()) ++seen;
    ++cut;
  }
  while (cut < words.size() && key_of(words[cut]).empty()) ++cut;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(cut));
  rebuild_transcript(alternative);
}

struct Span {
  std::int64_t start_ms;
  std::int64_t end_ms;
};

Span set_result_times(TranscriptResponse& response, const std::vector<StreamWord>& words) {
  response.start = words.front().start;
  response.duration = std::max(words.back().end - words.front().start, kShortestDuration);
  return {seconds_to_ms(words.front().start), seconds_to_ms(words.back().end)};
}

// Spreads the words evenly over [base, base + span].
void retime(TranscriptResponse& response, std::vector<StreamWord>& words, std::int64_t base, std::int64_t span) {
  const auto n = static_cast<Wide>(words.size());
  for (std::size_t k = 0; k < words.size(); ++k) {
    const auto start = saturating_add(base, static_cast<std::int64_t>(static_cast<Wide>(k) * span / n));
    auto end = saturating_add(base, static_cast<std::int64_t>(static_cast<Wide>(k + 1) * span / n));
    if (k + 1 == words.size()) {
      end = std::max(saturating_add(start, kShortestSpanMs), saturating_sub(saturating_add(base, span), kShortestSpanMs));
    }
    words[k].start = static_cast<double>(start) / 1000.0;
    words[k].end = static_cast<double>(end) / 1000.0;
  }
  response.start = static_cast<double>(base) / 1000.0;
  response.duration = static_cast<double>(span) / 1000.0;
}

std::int64_t span_from(std::int64_t base, std::int64_t end_ms) {
  return std::max(saturating_sub(end_ms, base), kShortestSpanMs);
}

bool begins_with(const std::vector<std::string>& list, const std::vector<std::string>& prefix) {
  return prefix.size() <= list.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
}

bool byte_prefix(std::string_view a, std::string_view b) { return b.starts_with(a) || a.starts_with(b); }

// The result continues the previous interim result (or extends its last word).
bool continues(const std::vector<std::string>& keys, const std::vector<std::string>& pending) {
  if (begins_with(keys, pending) || begins_with(pending, keys)) return true;
  const std::size_t m = std::min(keys.size(), pending.size());
  std::size_t j = 0;
  while (j < m && keys[j] == pending[j]) ++j;
  return j >= kAgreeingKeys && j + 1 == m && byte_prefix(keys[j], pending[j]);
}

// The longest L whose last L pending keys begin the result.
std::size_t overlap(const std::vector<std::string>& keys, const std::vector<std::string>& pending) {
  for (std::size_t length = std::min(keys.size(), pending.size()); length >= 1; --length) {
    if (equal_run(pending, pending.size() - length, keys, 0, length)) return length;
  }
  return 0;
}

// The longest L (then earliest start) at which the history holds the result's first L keys.
std::size_t finalized_prefix(const std::vector<std::string>& keys, const std::deque<std::string>& history) {
  if (keys.size() < kShortestFinalizedPrefix || history.size() < kShortestFinalizedPrefix) return 0;
  for (std::size_t length = std::min(keys.size(), history.size()); length >= kShortestFinalizedPrefix; --length) {
    for (std::size_t p = 0; p + length <= history.size(); ++p) {
      if (equal_run(history, p, keys, 0, length)) return length;
    }
  }
  return 0;
}

void end_utterance(ChannelNormalizerState& state) {
  state.anchor_ms.reset();
  state.pending_keys.clear();
}

void book_keeping(ChannelNormalizerState& state, bool is_final, std::vector<std::string> keys) {
  if (!is_final) {
    state.pending_keys = std::move(keys);
    return;
  }
  for (auto& key : keys) state.final_history.push_back(std::move(key));
  while (state.final_history.size() > kNormalizerHistoryLimit) state.final_history.pop_front();
  end_utterance(state);
}

}  // namespace

std::string_view live_word_key(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && !is_key_byte(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && !is_key_byte(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void normalize_live_words(LiveWordNormalizer& normalizer, tessarin_interface::StreamResponse& response) {
  if (normalizer.profile != LiveProviderProfile::Sorvel) return;
  auto* results = std::get_if<TranscriptResponse>(&response);
  if (!results || results->channel.alternatives.empty()) return;
  auto& alternative = results->channel.alternatives.front();
  if (alternative.words.empty()) return;
  const std::int32_t channel = results->channel_index.empty() ? 0 : results->channel_index.front();
  auto& state = normalizer.channels[channel];
  auto& words = alternative.words;
  const bool is_final = results->is_final;

  drop_repeats(alternative);
  auto keys = keyed(words);
  Span span = set_result_times(*results, words);

  if (const std::size_t length = finalized_prefix(keys, state.final_history); length > 0) {
    remove_leading_keyed(alternative, length);
    keys = keyed(words);
    if (words.empty()) {
      if (is_final) end_utterance(state);
      return;
    }
    span = set_result_times(*results, words);
  }

  const auto& pending = state.pending_keys;
  if (!keys.empty() && !pending.empty()) {
    if (continues(keys, pending)) {
      const std::int64_t base = state.anchor_ms.value_or(span.start_ms);
      const std::int64_t width = span_from(base, span.end_ms);
      retime(*results, words, base, width);
      state.anchor_ms = base;
      book_keeping(state, is_final, std::move(keys));
      return;
    }
    if (const std::size_t length = overlap(keys, pending); length > 0) {
      auto before = keys;
      remove_leading_keyed(alternative, length);
      if (words.empty()) {
        if (is_final) {
          end_utterance(state);
        } else {
          state.anchor_ms = span.start_ms;
          state.pending_keys = std::move(before);
        }
        return;
      }
      span = set_result_times(*results, words);
      state.anchor_ms = span.start_ms;
      book_keeping(state, is_final, keyed(words));
      return;
    }
  }

  if (!state.anchor_ms) {
    state.anchor_ms = span.start_ms;
  } else {
    retime(*results, words, *state.anchor_ms, span_from(*state.anchor_ms, span.end_ms));
  }
  book_keeping(state, is_final, std::move(keys));
}

}  // namespace transcript
