#include "transcript/live_segments.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <base/utf8.hpp>

#include "fingerprint.hpp"
#include "grouping.hpp"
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

using HashedMap = LiveSegmentState::Spares::HashedMap;
using FingerprintMap = LiveSegmentState::Spares::FingerprintMap;

// The most entries of each map a window keeps for its next rebuilds.
constexpr std::size_t kSpareEntries = 16;
// The most words whose rebuild lists a thread keeps for its next rebuild.
constexpr std::size_t kKeptScratchWords = 1024;

template <class Node>
void keep_spare(std::vector<Node>& spares, Node node) {
  if (!node || spares.size() >= kSpareEntries) return;
  if (spares.capacity() == 0) spares.reserve(kSpareEntries);
  spares.push_back(std::move(node));
}

template <class Node>
Node take_spare(std::vector<Node>& spares) {
  if (spares.empty()) return {};
  Node node = std::move(spares.back());
  spares.pop_back();
  return node;
}

// The window's words with their stamps and ids, changed together.
class Window {
 public:
  explicit Window(LiveSegmentState& state) : state_(state) {
    const auto& words = state_.final_words;
    if (state_.final_stamps.size() != words.size() || state_.final_ids.size() != words.size() ||
        state_.final_ends.size() != words.size()) {
      state_.final_stamps.clear();
      state_.final_ids.clear();
      state_.final_ends.clear();
      state_.final_text_bytes = 0;
      for (const auto& word : words) {
        state_.final_stamps.push_back(stamp());
        state_.final_ids.insert(id_hash(word.id));
        state_.final_ends.push_back(word.end_ms);
        state_.final_text_bytes += word.text.size();
      }
    }
    if (state_.partial_stamps.size() != state_.partials.size()) {
      state_.partial_stamps.clear();
      for (std::size_t i = 0; i < state_.partials.size(); ++i) state_.partial_stamps.push_back(stamp());
    }
  }

  std::uint64_t stamp() { return state_.next_stamp++; }

  bool holds_any(std::span<const std::string_view> ids) const {
    return std::any_of(ids.begin(), ids.end(),
                       [&](std::string_view id) { return state_.final_ids.contains(id_hash(id)); });
  }

  template <class Predicate>
  void erase_if(Predicate remove) {
    auto& words = state_.final_words;
    auto& stamps = state_.final_stamps;
    auto& ends = state_.final_ends;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (remove(words[i])) {
        forget(words[i]);
        state_.left_stamps.push_back(stamps[i]);
        continue;
      }
      if (kept != i) {
        words[kept] = std::move(words[i]);
        stamps[kept] = stamps[i];
        ends[kept] = ends[i];
      }
      ++kept;
    }
    words.resize(kept);
    stamps.resize(kept);
    ends.resize(kept);
  }

  // Old words are usually the first ones: those go from the front without moving the rest.
  void erase_ending_before(std::int64_t cutoff) {
    const auto& ends = state_.final_ends;
    std::size_t prefix = 0;
    while (prefix < ends.size() && ends[prefix] < cutoff) ++prefix;
    const bool more = std::any_of(ends.begin() + static_cast<std::ptrdiff_t>(prefix), ends.end(),
                                  [&](std::int64_t end) { return end < cutoff; });
    erase_front(prefix);
    if (more) erase_if([&](const FinalizedWord& word) { return word.end_ms < cutoff; });
  }

  void erase_front(std::size_t count) {
    auto& words = state_.final_words;
    for (std::size_t i = 0; i < count; ++i) {
      forget(words[i]);
      state_.left_stamps.push_back(state_.final_stamps[i]);
    }
    const auto n = static_cast<std::ptrdiff_t>(count);
    words.erase(words.begin(), words.begin() + n);
    state_.final_stamps.erase(state_.final_stamps.begin(), state_.final_stamps.begin() + n);
    state_.final_ends.erase(state_.final_ends.begin(), state_.final_ends.begin() + n);
  }

  // Sorted insert into a full window: a word that would come first is dropped, otherwise the oldest
  // word makes way.
  void insert(FinalizedWord word) {
    auto& words = state_.final_words;
    auto position = std::lower_bound(words.begin(), words.end(), word, word_before);
    auto index = static_cast<std::size_t>(position - words.begin());
    if (words.size() >= kLiveWordLimit) {
      if (index == 0) return;
      erase_front(1);
      --index;
    }
    add_id(word.id);
    state_.final_text_bytes += word.text.size();
    const auto at = static_cast<std::ptrdiff_t>(index);
    state_.final_ends.insert(state_.final_ends.begin() + at, word.end_ms);
    words.insert(words.begin() + at, std::move(word));
    state_.final_stamps.insert(state_.final_stamps.begin() + at, stamp());
  }

  void truncate_front_text(std::size_t max_bytes) {
    auto& text = state_.final_words.front().text;
    state_.final_text_bytes -= text.size();
    text.resize(base::truncate_utf8(text, max_bytes).size());
    state_.final_text_bytes += text.size();
    state_.final_stamps.front() = stamp();
  }

  void set_partials(std::vector<PartialWord> partials) {
    state_.partials = std::move(partials);
    state_.partial_stamps.clear();
    for (std::size_t i = 0; i < state_.partials.size(); ++i) state_.partial_stamps.push_back(stamp());
  }

 private:
  void forget(const FinalizedWord& word) {
    const auto found = state_.final_ids.find(id_hash(word.id));
    if (found != state_.final_ids.end()) keep_spare(state_.spares.final_ids, state_.final_ids.extract(found));
    state_.final_text_bytes -= std::min(state_.final_text_bytes, word.text.size());
  }

  static std::uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

  // In the entry of a word that left when there is one.
  void add_id(std::string_view id) {
    if (auto node = take_spare(state_.spares.final_ids)) {
      node.value() = id_hash(id);
      state_.final_ids.insert(std::move(node));
    } else {
      state_.final_ids.insert(id_hash(id));
    }
  }

  LiveSegmentState& state_;
};

// Inserts into a sorted list holding at most `room` entries (as Window::insert).
void insert_bounded(std::vector<PartialWord>& list, PartialWord item, std::size_t room) {
  auto position = std::lower_bound(list.begin(), list.end(), item, partial_before);
  if (list.size() < room) {
    list.insert(position, std::move(item));
    return;
  }
  if (room == 0 || position == list.begin()) return;
  const auto index = static_cast<std::size_t>(position - list.begin());
  list.erase(list.begin());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index - 1), std::move(item));
}

// `value`, a part of a `Delta&&`: to be copied from when that is an lvalue, moved from when not.
template <class Delta, class T>
decltype(auto) part_of(T& value) {
  if constexpr (std::is_lvalue_reference_v<Delta>) {
    return static_cast<const T&>(value);
  } else {
    return std::move(value);
  }
}

// The delta's words copied into the window, or moved when the caller lets go of the delta.
template <class Delta>
void apply_new_words(Window& window, Delta&& delta) {
  if (!delta.replaced_ids.empty() || !delta.new_words.empty()) {
    // The ids sorted in a list kept by the thread (an update names a few).
    thread_local std::vector<std::string_view> gone;
    gone.assign(delta.replaced_ids.begin(), delta.replaced_ids.end());
    for (const auto& word : delta.new_words) gone.push_back(word.id);
    std::sort(gone.begin(), gone.end());
    if (window.holds_any(gone)) {
      window.erase_if([&](const FinalizedWord& word) { return std::binary_search(gone.begin(), gone.end(), std::string_view(word.id)); });
    }
    gone.clear();
  }
  for (auto& word : delta.new_words) {
    FinalizedWord copy = part_of<Delta>(word);
    copy.text.resize(base::truncate_utf8(copy.text, kLiveTextBudget).size());
    window.insert(std::move(copy));
  }
}

// Keeps the newest words within the text budget; the newest word always stays.
std::size_t enforce_text_budget(Window& window, const LiveSegmentState& state) {
  std::size_t total = state.final_text_bytes;
  if (total <= kLiveTextBudget) return total;
  const auto& words = state.final_words;
  std::size_t drop = 0;
  while (total > kLiveTextBudget && drop + 1 < words.size()) {
    total -= std::min(total, words[drop].text.size());
    ++drop;
  }
  window.erase_front(drop);
  if (!words.empty() && words.front().text.size() > kLiveTextBudget) window.truncate_front_text(kLiveTextBudget);
  return state.final_text_bytes;
}

// The newest partials within `room` and the text budget (copied, or moved out of an incoming list the
// caller lets go of), cut in place.
template <class Partials>
std::vector<PartialWord> window_partials(Partials&& incoming, std::int64_t cutoff, std::size_t room,
                                         std::size_t budget) {
  std::vector<PartialWord> kept;
  for (auto& word : incoming) {
    if (word.end_ms < cutoff) continue;
    insert_bounded(kept, part_of<Partials>(word), room);
  }
  std::size_t used = 0;
  std::size_t first = kept.size();
  while (first > 0 && used < budget) {
    auto& word = kept[--first];
    word.text.resize(base::truncate_utf8(word.text, budget - used).size());
    used += word.text.size();
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first));
  return kept;
}

bool closing_punctuation(char c) { return std::string_view(",.;:!?)}]'").find(c) != std::string_view::npos; }

// The piece of a word appended to `out`.
void append_piece(std::string& out, std::string_view text, bool first) {
  const std::string_view trimmed = unicode::trim_start(text);
  if (trimmed.empty() || (!first && text.front() == ' ')) {
    out.append(text);
  } else {
    if (!first && !closing_punctuation(trimmed.front())) out.push_back(' ');
    out.append(trimmed);
  }
}

void add_key(Fingerprint& hash, const grouping::KeyRef& key) {
  hash.add(static_cast<std::uint64_t>(key.channel));
  hash.add_optional(key.speaker_index);
  hash.add(static_cast<std::uint64_t>(key.human != nullptr));
  if (key.human) hash.add(*key.human);
}

void add_word(Fingerprint& hash, std::string_view piece, std::int64_t start_ms, std::int64_t end_ms,
              ChannelProfile channel, const std::string* id) {
  hash.add(piece);
  hash.add(static_cast<std::uint64_t>(start_ms));
  hash.add(static_cast<std::uint64_t>(end_ms));
  hash.add(static_cast<std::uint64_t>(channel));
  hash.add(static_cast<std::uint64_t>(id != nullptr));
  if (id) hash.add(*id);
}

// `value` under `key` in `map`, as insert_or_assign puts it, in a kept entry when there is one.
HashedWords& put_hashed(HashedMap& map, LiveSegmentState::Spares& spares, std::uint64_t key, HashedWords&& value) {
  if (const auto found = map.find(key); found != map.end()) {
    found->second = std::move(value);
    return found->second;
  }
  if (auto node = take_spare(spares.hashed_entries)) {
    node.key() = key;
    node.mapped() = std::move(value);
    return map.insert(std::move(node)).position->second;
  }
  return map.emplace(key, std::move(value)).first->second;
}

// A new entry for `id`, in a kept one when there is one.
FingerprintMap::iterator add_fingerprint(FingerprintMap& map, LiveSegmentState::Spares& spares, const std::string& id) {
  if (auto node = take_spare(spares.fingerprints)) {
    node.key().assign(id);
    node.mapped() = ReportedSegment{};
    return map.insert(std::move(node)).position;
  }
  return map.emplace(id, ReportedSegment{}).first;
}

// Room for `count` entries, growing by doubling: a segment that grows by a word or two per rebuild
// reallocates now and then, not every time.
template <class T>
void reserve_growing(std::vector<T>& list, std::size_t count) {
  if (list.capacity() < count) list.reserve(std::max(count, 2 * list.capacity()));
}

// A word's own hash: its piece, times, channel and id.
std::uint64_t word_hash(std::string_view piece, const grouping::WordRef& word) {
  Fingerprint hash;
  add_word(hash, piece, word.start_ms, word.end_ms, word.channel, word.id);
  return hash.value();
}

// The words of a segment hashed one by one (each word's piece, times, channel and id, then the word
// hashes in order), going on from what the last rebuild hashed (taken from `earlier`) when the segment
// still starts with those words, or with those that follow the words that left the window's front.
class WordsHash {
 public:
  WordsHash(const std::vector<grouping::WordRef>& words, const grouping::IndexList& segment, HashedMap& earlier,
            const std::vector<std::uint64_t>& left_stamps, LiveSegmentState::Spares& spares)
      : words_(words), segment_(segment) {
    const std::uint64_t first = words[segment.front()].stamp;
    if (const auto found = earlier.find(first); found != earlier.end()) {
      take(std::move(found->second), 0);
      keep_spare(spares.hashed_entries, earlier.extract(found));
      return;
    }
    for (const std::uint64_t left : left_stamps) {
      const auto found = earlier.find(left);
      if (found == earlier.end()) continue;
      const auto& stamps = found->second.stamps;
      // The segment's first word, after at most as many words as left.
      std::size_t skip = 1;
      while (skip < stamps.size() && skip <= left_stamps.size() && stamps[skip] != first) ++skip;
      if (skip >= stamps.size() || stamps[skip] != first) continue;
      take(std::move(found->second), skip);
      keep_spare(spares.hashed_entries, earlier.extract(found));
      return;
    }
  }

  // The hashed words after hashing the rest of the segment (and appending its pieces to the text).
  HashedWords finish() && {
    auto hash = Fingerprint::resume(done_.state);
    reserve_growing(done_.stamps, segment_.size());
    reserve_growing(done_.word_hashes, segment_.size());
    reserve_growing(done_.piece_ends, segment_.size());
    for (std::size_t k = done_.stamps.size(); k < segment_.size(); ++k) {
      const auto& word = words_[segment_[k]];
      const std::size_t begin = done_.text.size();
      append_piece(done_.text, *word.text, k == 0);
      done_.word_hashes.push_back(word_hash(std::string_view(done_.text).substr(begin), word));
      hash.add(done_.word_hashes.back());
      done_.visible = done_.visible || !unicode::trim_start(*word.text).empty();
      done_.stamps.push_back(word.stamp);
      done_.piece_ends.push_back(done_.text.size());
    }
    done_.state = hash.value();
    return std::move(done_);
  }

 private:
  // Goes on from the hashed words from `skip` on, as far as they are the segment's first words (the
  // word at `skip` is). A word that becomes the first gets its piece cut anew.
  void take(HashedWords&& hashed, std::size_t skip) {
    const auto& stamps = hashed.stamps;
    std::size_t count = 0;
    while (skip + count < stamps.size() && count < segment_.size() &&
           words_[segment_[count]].stamp == stamps[skip + count]) {
      ++count;
    }
    if (skip == 0 && count == stamps.size()) {
      done_ = std::move(hashed);
      return;
    }
    if (count == 0) return;
    if (skip == 0) {
      // The same first words, fewer of them (a partial at the end changed): kept in place, the rest cut.
      done_ = std::move(hashed);
      done_.stamps.resize(count);
      done_.word_hashes.resize(count);
      done_.piece_ends.resize(count);
      done_.text.resize(done_.piece_ends.back());
      rehash();
      return;
    }
    const auto from = static_cast<std::ptrdiff_t>(skip);
    const auto to = static_cast<std::ptrdiff_t>(skip + count);
    reserve_growing(done_.stamps, segment_.size());  // as finish() would: each list is allocated once
    reserve_growing(done_.word_hashes, segment_.size());
    reserve_growing(done_.piece_ends, segment_.size());
    done_.stamps.assign(stamps.begin() + from, stamps.begin() + to);
    done_.word_hashes.assign(hashed.word_hashes.begin() + from, hashed.word_hashes.begin() + to);
    // The first word's piece, then the others' as they were.
    const std::size_t cut = hashed.piece_ends[skip];  // the end of the first word's old piece
    const auto& first = words_[segment_.front()];
    if (skip > 0) {
      append_piece(done_.text, *first.text, true);
    } else {
      done_.text.assign(hashed.text, 0, cut);
    }
    const std::size_t first_end = done_.text.size();
    done_.text.append(hashed.text, cut, hashed.piece_ends[skip + count - 1] - cut);
    for (std::size_t k = skip; k < skip + count; ++k) done_.piece_ends.push_back(hashed.piece_ends[k] - cut + first_end);
    if (skip > 0) done_.word_hashes.front() = word_hash(std::string_view(done_.text).substr(0, first_end), first);
    rehash();
  }

  // The hash and visibility of the words taken over.
  void rehash() {
    auto hash = Fingerprint::resume(HashedWords{}.state);  // where finish() starts a segment's hash
    for (const std::uint64_t word : done_.word_hashes) hash.add(word);
    done_.state = hash.value();
    done_.visible = !unicode::trim_start(done_.text).empty();
  }

  const std::vector<grouping::WordRef>& words_;
  const grouping::IndexList& segment_;
  HashedWords done_;
};

void append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// "<channel number>:<speaker or none>:<person or none>:<first id or start:ms>:<last id or end:ms>"
void write_segment_id(std::string& out, const grouping::KeyRef& key, const grouping::WordRef& first,
                      const grouping::WordRef& last) {
  out.clear();
  append_number(out, static_cast<int>(key.channel));
  out += ':';
  if (key.speaker_index) {
    append_number(out, *key.speaker_index);
  } else {
    out += "none";
  }
  out += ':';
  out += key.human ? std::string_view(*key.human) : std::string_view("none");
  out += ':';
  if (first.id) {
    out += *first.id;
  } else {
    out += "start:";
    append_number(out, first.start_ms);
  }
  out += ':';
  if (last.id) {
    out += *last.id;
  } else {
    out += "end:";
    append_number(out, last.end_ms);
  }
}

// `to` holds `*from` (its storage reused), or nothing when `from` is null.
void assign_optional(std::optional<std::string>& to, const std::string* from) {
  if (!from) {
    to.reset();
  } else if (to) {
    to->assign(*from);
  } else {
    to.emplace(*from);
  }
}

// The heap storage a segment holds, roughly.
std::size_t held_bytes(const LiveTranscriptSegment& segment) {
  std::size_t bytes = segment.id.capacity() + segment.text.capacity() + segment.words.capacity() * sizeof(SegmentWord);
  for (const auto& word : segment.words) bytes += word.text.capacity() + (word.id ? word.id->capacity() : 0);
  return bytes;
}

struct SegmentShelf {
  std::mutex mutex;
  std::vector<LiveTranscriptSegment> kept;
};

SegmentShelf& segment_shelf() {
  static auto* shelf = new SegmentShelf;  // never destroyed: a late give_back at exit stays safe
  return *shelf;
}

}  // namespace

LiveTranscriptSegment RecycledSegments::take() {
  auto& shelf = segment_shelf();
  std::lock_guard lock(shelf.mutex);
  if (shelf.kept.empty()) return {};
  auto segment = std::move(shelf.kept.back());
  shelf.kept.pop_back();
  return segment;
}

void RecycledSegments::give_back(LiveTranscriptSegment segment) {
  if (segment.words.capacity() == 0 || held_bytes(segment) > kKeptBytes) return;
  auto& shelf = segment_shelf();
  std::lock_guard lock(shelf.mutex);
  if (shelf.kept.capacity() == 0) shelf.kept.reserve(kKept);
  if (shelf.kept.size() < kKept) shelf.kept.push_back(std::move(segment));
}  // one more than kept goes here, outside the lock

std::string segment_text_piece(std::string_view text, bool first) {
  std::string piece;
  append_piece(piece, text, first);
  return piece;
}

std::string live_segment_id(const SegmentKey& key, const std::vector<SegmentWord>& words) {
  const grouping::KeyRef ref{key.channel, key.speaker_index, key.speaker_human_id ? &*key.speaker_human_id : nullptr};
  if (words.empty()) {
    return std::to_string(static_cast<int>(key.channel)) + ':' +
           (key.speaker_index ? std::to_string(*key.speaker_index) : "none") + ':' +
           (key.speaker_human_id ? *key.speaker_human_id : "none") + ":none:none";
  }
  const auto as_ref = [](const SegmentWord& word) {
    return grouping::WordRef{&word.text, word.id ? &*word.id : nullptr, word.start_ms, word.end_ms, word.channel, {}, 0};
  };
  std::string id;
  write_segment_id(id, ref, as_ref(words.front()), as_ref(words.back()));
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

namespace {

template <class Delta>
std::optional<LiveTranscriptSegmentDelta> upsert_delta(LiveSegmentState& state, Delta&& delta) {
  Window window(state);
  apply_new_words(window, std::forward<Delta>(delta));  // moves only the new words

  std::optional<std::int64_t> latest_end;
  for (const std::int64_t end : state.final_ends) latest_end = std::max(latest_end.value_or(end), end);
  for (const auto& word : delta.partials) latest_end = std::max(latest_end.value_or(word.end_ms), word.end_ms);
  const std::int64_t cutoff = saturating_sub(latest_end.value_or(0), kLiveRetentionMs);

  window.erase_ending_before(cutoff);
  if (state.final_words.size() > kLiveWordLimit) window.erase_front(state.final_words.size() - kLiveWordLimit);
  const std::size_t total = enforce_text_budget(window, state);

  if (state.final_words.size() >= kLiveWordLimit || total >= kLiveTextBudget) {
    window.set_partials({});
  } else {
    window.set_partials(window_partials(std::forward<Delta>(delta).partials, cutoff,
                                        kLiveWordLimit - state.final_words.size(), kLiveTextBudget - total));
  }
  return refresh_live_segments(state);
}

}  // namespace

std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveSegmentState& state, const TranscriptDelta& delta) {
  return upsert_delta(state, delta);
}

std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveSegmentState& state, TranscriptDelta&& delta) {
  return upsert_delta(state, std::move(delta));
}

std::optional<LiveTranscriptSegmentDelta> refresh_live_segments(LiveSegmentState& state) {
  Window window(state);  // brings the stamps in step when the lists were changed from outside
  // The word and segment lists of a rebuild, in storage the thread keeps for its next one (up to a
  // window of kKeptScratchWords; a larger one lets its lists go after the rebuild).
  thread_local std::vector<grouping::WordRef> words;
  thread_local std::vector<grouping::SegmentRef> segments;
  grouping::gather(words, state.final_words, state.final_stamps, state.partials, state.partial_stamps);
  grouping::group(segments, words, state.assignments, state.collect_options);
  struct LetGoOfLarge {
    ~LetGoOfLarge() {
      if (words.capacity() > kKeptScratchWords) std::vector<grouping::WordRef>().swap(words);
      if (segments.capacity() > kKeptScratchWords) std::vector<grouping::SegmentRef>().swap(segments);
    }
  } let_go_of_large;
  const std::uint64_t rebuild = ++state.rebuilds;

  LiveTranscriptSegmentDelta delta;
  auto& spares = state.spares;
  std::string& id = spares.segment_id;
  HashedMap& hashed = spares.hashed_words;  // empty: the map the last rebuild let go of
  for (const auto& segment : segments) {
    if (segment.words.empty()) continue;
    // Stamps only grow, and a word gets a new one whenever it enters the window or changes. So
    // between two rebuilds the words of a segment are the same exactly when their count and the
    // sum of their stamps are: a change that keeps the count swaps words for newer, larger stamps.
    std::uint64_t stamp_sum = 0;
    for (std::size_t k = 0; k < segment.words.size(); ++k) stamp_sum += words[segment.words[k]].stamp;
    Fingerprint signature;
    signature.add(segment.words.size());
    signature.add(stamp_sum);
    const std::uint64_t first_stamp = words[segment.words.front()].stamp;

    write_segment_id(id, segment.key, words[segment.words.front()], words[segment.words.back()]);
    auto entry = state.fingerprints.find(std::string_view(id));
    const bool first_visit = entry == state.fingerprints.end() || entry->second.rebuild != rebuild;
    if (first_visit && entry != state.fingerprints.end() && entry->second.words_signature == signature.value()) {
      entry->second.previous_fingerprint = entry->second.fingerprint;
      entry->second.rebuild = rebuild;
      if (auto kept = state.hashed_words.find(first_stamp); kept != state.hashed_words.end()) {
        put_hashed(hashed, spares, first_stamp, std::move(kept->second));
        keep_spare(spares.hashed_entries, state.hashed_words.extract(kept));
      }
      continue;  // the same words under the same id: the same content
    }

    // The pieces make the text, so the key, the count and the words' hash cover the whole content.
    const HashedWords& hashed_words = put_hashed(
        hashed, spares, first_stamp,
        WordsHash(words, segment.words, state.hashed_words, state.left_stamps, spares).finish());
    Fingerprint hash;
    add_key(hash, segment.key);
    hash.add(segment.words.size());
    hash.add(hashed_words.state);
    if (!hashed_words.visible) continue;

    bool unchanged = false;
    if (entry == state.fingerprints.end()) {
      entry = add_fingerprint(state.fingerprints, spares, id);
      entry->second.previous_fingerprint.reset();
    } else if (first_visit) {
      entry->second.previous_fingerprint = entry->second.fingerprint;
    }
    unchanged = entry->second.previous_fingerprint == hash.value();
    entry->second.fingerprint = hash.value();
    entry->second.words_signature = signature.value();
    entry->second.rebuild = rebuild;
    if (unchanged) continue;

    const std::string& text = hashed_words.text;
    const auto& piece_ends = hashed_words.piece_ends;
    const std::string_view trimmed = unicode::trim(text);
    const auto& first = words[segment.words.front()];
    const auto& last = words[segment.words.back()];
    LiveTranscriptSegment built = RecycledSegments::take();
    built.id.assign(id);
    built.key = segment.key.key();
    built.start_ms = first.start_ms;
    built.end_ms = last.end_ms;
    built.text.assign(trimmed);
    built.words.resize(segment.words.size());
    for (std::size_t k = 0; k < segment.words.size(); ++k) {
      const auto& word = words[segment.words[k]];
      const std::size_t begin = k == 0 ? 0 : piece_ends[k - 1];
      auto& out = built.words[k];
      out.text.assign(text, begin, piece_ends[k] - begin);
      out.start_ms = word.start_ms;
      out.end_ms = word.end_ms;
      out.channel = word.channel;
      out.is_final = word.id != nullptr;
      assign_optional(out.id, word.id);
    }
    delta.upserts.push_back(std::move(built));
  }
  for (auto it = state.fingerprints.begin(); it != state.fingerprints.end();) {
    if (it->second.rebuild == rebuild) {
      ++it;
      continue;
    }
    delta.removed_ids.push_back(it->first);
    const auto gone = it++;
    keep_spare(spares.fingerprints, state.fingerprints.extract(gone));
  }
  std::sort(delta.removed_ids.begin(), delta.removed_ids.end());
  state.hashed_words.swap(hashed);
  while (!hashed.empty()) {  // the segments gone since: their entries kept, their words let go of
    auto node = hashed.extract(hashed.begin());
    node.mapped() = HashedWords{};
    keep_spare(spares.hashed_entries, std::move(node));
  }
  state.left_stamps.clear();
  if (delta.upserts.empty() && delta.removed_ids.empty()) return std::nullopt;
  return delta;
}

}  // namespace transcript
