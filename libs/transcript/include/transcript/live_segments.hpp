#pragma once
// The live transcript as segments: a bounded window of finalized and partial words, rebuilt into
// segments after every change, of which only the new, changed and vanished ones are reported.
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/json.hpp"
#include "transcript/delta.hpp"
#include "transcript/segments.hpp"
#include "transcript/words.hpp"

namespace transcript {

struct LiveTranscriptSegment {
  std::string id;
  SegmentKey key;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  std::vector<SegmentWord> words;  // each word's text is its display piece
  bool operator==(const LiveTranscriptSegment&) const = default;
};
constexpr auto json_schema(json::tag<LiveTranscriptSegment>) {
  return json::record<LiveTranscriptSegment>(
      "LiveTranscriptSegment", json::field("id", &LiveTranscriptSegment::id),
      json::field("key", &LiveTranscriptSegment::key),
      json::field("start_ms", &LiveTranscriptSegment::start_ms),
      json::field("end_ms", &LiveTranscriptSegment::end_ms),
      json::field("text", &LiveTranscriptSegment::text),
      json::field("words", &LiveTranscriptSegment::words));
}

struct LiveTranscriptSegmentDelta {
  std::vector<LiveTranscriptSegment> upserts;  // in collection order
  std::vector<std::string> removed_ids;        // in ascending byte order
  bool operator==(const LiveTranscriptSegmentDelta&) const = default;
};
constexpr auto json_schema(json::tag<LiveTranscriptSegmentDelta>) {
  return json::record<LiveTranscriptSegmentDelta>(
      "LiveTranscriptSegmentDelta", json::field("upserts", &LiveTranscriptSegmentDelta::upserts),
      json::field("removed_ids", &LiveTranscriptSegmentDelta::removed_ids));
}

inline constexpr std::size_t kLiveWordLimit = 4096;
inline constexpr std::size_t kLiveTextBudget = 65536;
inline constexpr std::int64_t kLiveRetentionMs = 1'800'000;

// What the window remembers of a segment it reported.
struct ReportedSegment {
  std::uint64_t fingerprint = 0;  // over all content but the id
  std::uint64_t words_signature = 0;  // which words (by their stamps) the fingerprint was taken over
  std::uint64_t rebuild = 0;          // the rebuild that last saw the segment
  std::optional<std::uint64_t> previous_fingerprint;  // within a rebuild: the one reported before
};

// The content hash of a segment's words as far as they were hashed, to go on from when a later
// rebuild finds the same words at the front of a segment (a growing segment hashes only its new words).
// The words that leave the front of the window take their segment's first words with them: the hashes
// and pieces of the words after them are taken over (found through the stamps that left).
struct HashedWords {
  std::vector<std::uint64_t> stamps;  // of the words hashed, in segment order
  std::vector<std::uint64_t> word_hashes;  // each word's own hash (its piece, times, channel, id)
  std::uint64_t state = 0;            // the hash over the word hashes
  bool visible = false;               // one of them has text that is not blank
  std::string text;                   // their pieces, one after another
  std::vector<std::size_t> piece_ends;  // where each word's piece ends in text
};

struct SegmentIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// The segment window of one live stream.
struct LiveSegmentState {
  std::optional<SegmentOptions> collect_options;
  std::deque<FinalizedWord> final_words;  // by (start_ms, id); bounded by the limits above
  std::vector<PartialWord> partials;       // by (start_ms, end_ms, channel)
  std::vector<IdentityAssignment> assignments;
  // The segments last reported, by id.
  std::unordered_map<std::string, ReportedSegment, SegmentIdHash, std::equal_to<>> fingerprints;

  // Book-keeping that lets a rebuild skip hashing segments whose words did not change (a stamp per
  // word, new whenever the word's content is new, parallel to final_words and partials) and keeps
  // each update's scans short (the ids, ends and text bytes of final_words). The word lists change
  // only through upsert_live_segments; lists filled by other means (a size that no longer matches
  // the book-keeping) are taken afresh by the next update or refresh.
  std::deque<std::uint64_t> final_stamps;
  std::deque<std::int64_t> final_ends;  // end_ms of final_words, for the scans of every update
  std::size_t final_text_bytes = 0;
  std::vector<std::uint64_t> partial_stamps;
  // The hashes of final_words' ids: a hit only tells that an update's ids may be in the window (the
  // scan that follows compares the ids themselves).
  std::unordered_multiset<std::uint64_t> final_ids;
  std::uint64_t next_stamp = 1;
  std::uint64_t rebuilds = 0;
  // What the last rebuild hashed, by the stamp of each segment's first word.
  std::unordered_map<std::uint64_t, HashedWords> hashed_words;
  // The stamps of the finalized words that left since the last rebuild.
  std::vector<std::uint64_t> left_stamps;

  // Storage the rebuilds pass on to the next one instead of allocating it anew: the entries of
  // segments no longer reported (a growing segment's id changes with its last word) and of words that
  // left the window, the map the next rebuild fills with what it hashed, its entries, and the buffer a
  // segment's id is written in. Holds no content: a copy of the state starts without it.
  struct Spares {
    using FingerprintMap = std::unordered_map<std::string, ReportedSegment, SegmentIdHash, std::equal_to<>>;
    using HashedMap = std::unordered_map<std::uint64_t, HashedWords>;
    std::vector<FingerprintMap::node_type> fingerprints;
    HashedMap hashed_words;
    std::vector<HashedMap::node_type> hashed_entries;
    std::vector<std::unordered_multiset<std::uint64_t>::node_type> final_ids;  // of words that left
    std::string segment_id;  // the id being written

    Spares() = default;
    Spares(const Spares&) {}
    Spares& operator=(const Spares&) { return *this; }
    Spares(Spares&&) noexcept = default;
    Spares& operator=(Spares&&) noexcept = default;
  };
  Spares spares;
};

// Reported segments that their holder let go of (one replaced by its next version), kept for the
// rebuilds to come: a rebuilt segment is written over a kept one, whose texts and word ids keep their
// storage, instead of allocating its id, text and every word's id anew. Process-wide; any thread may
// use it. A few are kept, none holding more than kKeptBytes (the window's largest segment, 4096 words,
// holds about 650 KB); the others are let go of.
class RecycledSegments {
 public:
  static constexpr std::size_t kKept = 4;
  static constexpr std::size_t kKeptBytes = 1024 * 1024;

  // A segment with storage to write over (its old content left in it), or an empty one.
  static LiveTranscriptSegment take();
  static void give_back(LiveTranscriptSegment segment);
};

// Applies an ingest delta to the window, then does what refresh_live_segments does. A delta the
// caller lets go of gives its words to the window instead of their copies.
std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveSegmentState& state,
                                                               const TranscriptDelta& delta);
std::optional<LiveTranscriptSegmentDelta> upsert_live_segments(LiveSegmentState& state, TranscriptDelta&& delta);

// Rebuilds the segments of the window and reports those that differ from the last report.
std::optional<LiveTranscriptSegmentDelta> refresh_live_segments(LiveSegmentState& state);

// Nothing for a segment without words or with only blank text.
std::optional<LiveTranscriptSegment> build_live_segment(CollectedSegment segment);

// "<channel number>:<speaker or none>:<person or none>:<first id or start:ms>:<last id or end:ms>".
std::string live_segment_id(const SegmentKey& key, const std::vector<SegmentWord>& words);

// A word's text as it stands in a segment: leading white space dropped, and a blank in front
// unless it is the first word, brings its own blank, or starts with closing punctuation.
std::string segment_text_piece(std::string_view text, bool first);

}  // namespace transcript
