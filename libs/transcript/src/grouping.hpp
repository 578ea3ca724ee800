#pragma once
// The grouping behind collect_segments, on references to the caller's words, so that the live
// window can fingerprint segments without copying them.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transcript/segments.hpp"

namespace transcript::grouping {

// One word of either list, by reference. `stamp` identifies the word's content for callers that
// track it (0 otherwise).
struct WordRef {
  const std::string* text;
  const std::string* id;  // null for a partial word
  std::int64_t start_ms;
  std::int64_t end_ms;
  ChannelProfile channel;
  std::optional<std::int32_t> speaker_index;
  std::uint64_t stamp;
};

// A segment key whose person refers to an assignment's human id.
struct KeyRef {
  ChannelProfile channel;
  std::optional<std::int32_t> speaker_index;
  const std::string* human;
  bool operator==(const KeyRef& other) const {
    return channel == other.channel && speaker_index == other.speaker_index &&
           (human == other.human || (human != nullptr && other.human != nullptr && *human == *other.human));
  }
  SegmentKey key() const {
    return SegmentKey{channel, speaker_index, human ? std::optional<std::string>(*human) : std::nullopt};
  }
};

// Indexes into the sorted words: a contiguous run (what grouping and merging make) held without
// allocating, or any list once absorbing scatters it.
class IndexList {
 public:
  IndexList() = default;
  explicit IndexList(std::uint32_t first) : begin_(first), end_(first + 1) {}

  std::size_t size() const { return scattered_ ? list_.size() : end_ - begin_; }
  bool empty() const { return size() == 0; }
  std::uint32_t operator[](std::size_t k) const {
    return scattered_ ? list_[k] : begin_ + static_cast<std::uint32_t>(k);
  }
  std::uint32_t front() const { return (*this)[0]; }
  std::uint32_t back() const { return (*this)[size() - 1]; }

  void push_back(std::uint32_t index) {
    if (!scattered_ && (index == end_ || begin_ == end_)) {
      if (begin_ == end_) begin_ = index;
      end_ = index + 1;
      return;
    }
    scatter();
    list_.push_back(index);
  }
  void append(const IndexList& other) {
    if (!scattered_ && !other.scattered_ && (other.begin_ == end_ || begin_ == end_)) {
      if (begin_ == end_) begin_ = other.begin_;
      end_ = other.end_;
      return;
    }
    scatter();
    for (std::size_t k = 0; k < other.size(); ++k) list_.push_back(other[k]);
  }
  void prepend(const IndexList& other) {
    IndexList joined = other;
    joined.append(*this);
    *this = std::move(joined);
  }
  void clear() { *this = IndexList(); }

 private:
  void scatter() {
    if (scattered_) return;
    list_.clear();
    for (std::uint32_t i = begin_; i < end_; ++i) list_.push_back(i);
    scattered_ = true;
  }

  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  bool scattered_ = false;
  std::vector<std::uint32_t> list_;
};

struct SegmentRef {
  KeyRef key;
  IndexList words;
  bool absorbed = false;
};

// Finalized then partial words, sorted stably by start (ties: finalized first, each list in order).
// Stamps, when given, run parallel to their lists.
std::vector<WordRef> gather(std::span<const FinalizedWord> final_words, std::span<const PartialWord> partial_words);
// The same for the live window, with the words' stamps, into `words` (its storage reused).
void gather(std::vector<WordRef>& words, const std::deque<FinalizedWord>& final_words,
            const std::deque<std::uint64_t>& final_stamps, std::span<const PartialWord> partial_words,
            std::span<const std::uint64_t> partial_stamps);

// Groups the sorted words into segments (identities, pauses, merging, absorbing).
std::vector<SegmentRef> group(const std::vector<WordRef>& words, std::span<const IdentityAssignment> assignments,
                              const std::optional<SegmentOptions>& options);
// The same into `segments` (its storage reused).
void group(std::vector<SegmentRef>& segments, const std::vector<WordRef>& words,
           std::span<const IdentityAssignment> assignments, const std::optional<SegmentOptions>& options);

}  // namespace transcript::grouping
