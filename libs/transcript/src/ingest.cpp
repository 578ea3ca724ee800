#include "transcript/ingest.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/panic.hpp"
#include "base/uuid.hpp"
#include "transcript/arithmetic.hpp"
#include "transcript/word_assembly.hpp"
#include "unicode.hpp"

namespace transcript {
namespace {

using tessarin_interface::StreamResponse;
using tessarin_interface::TranscriptResponse;

struct Flags {
  bool handoff = false;
  bool correction = false;
  std::uint64_t job_id = 0;
};

Flags flags_of(const TranscriptResponse& response) {
  Flags flags;
  const auto& extra = response.metadata.extra;
  if (!extra || extra->empty()) return flags;
  const auto is_true = [&](const char* key) {
    const auto found = extra->find(key);
    return found != extra->end() && found->second.is_boolean() && found->second.get<bool>();
  };
  if (const auto found = extra->find("cloud_job_id"); found != extra->end()) {
    const auto& value = found->second;
    if (value.is_number_unsigned()) {
      flags.job_id = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
      flags.job_id = static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
  }
  if (flags.job_id == 0) return flags;
  flags.handoff = is_true("cloud_handoff");
  flags.correction = is_true("cloud_corrected");
  return flags;
}

// Drops words from the front until the first one that ends after the watermark and whose midpoint
// lies after the last flush.
std::vector<PartialWord> filter_words(std::vector<PartialWord> words, std::int64_t watermark,
                                      std::int64_t flushed_through) {
  const auto keep = std::find_if(words.begin(), words.end(), [&](const PartialWord& word) {
    return word.end_ms > watermark &&
           static_cast<Wide>(word.start_ms) + word.end_ms > static_cast<Wide>(flushed_through) * 2;
  });
  words.erase(words.begin(), keep);
  return words;
}

void merge_reemitted(std::vector<FinalizedWord>& words, std::vector<std::string>& replaced,
                     std::vector<FinalizedWord> reemitted) {
  if (reemitted.empty()) return;
  std::unordered_set<std::string> ids;
  for (const auto& word : reemitted) ids.insert(word.id);
  std::erase_if(words, [&](const FinalizedWord& word) { return ids.contains(word.id); });
  for (auto& word : reemitted) {
    replaced.push_back(word.id);
    words.push_back(std::move(word));
  }
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> unique;
  for (auto& id : replaced) {
    if (seen.insert(id).second) unique.push_back(std::move(id));
  }
  replaced = std::move(unique);
}

std::int64_t largest_end(const std::vector<PartialWord>& words) {
  std::int64_t end = kMinI64;
  for (const auto& word : words) end = std::max(end, word.end_ms);
  return end;
}

bool ends_sentence(std::string_view text) {
  const auto trimmed = unicode::trim_end(text);
  if (trimmed.empty()) return false;
  const char c = trimmed.back();
  return c == '.' || c == '!' || c == '?';
}

bool begins_upper_case(std::string_view text) {
  const auto trimmed = unicode::trim_start(text);
  return !trimmed.empty() && unicode::is_uppercase(unicode::first(trimmed).value);
}

class Tracking {
 public:
  explicit Tracking(LiveWordTracker& tracker) : tracker_(tracker) {}

  FinalizedWord finalize(PartialWord word, WordState state) {
    return FinalizedWord{base::uuid_v4_from_bytes(tracker_.random()), std::move(word.text), word.start_ms,
                         word.end_ms, word.channel, state, word.speaker_index};
  }

  // Joins the channel's held word into the list, holds the list's last word back and returns the
  // rest in order.
  std::vector<PartialWord> held_word_join(ChannelTrack& track, std::vector<PartialWord> words) {
    std::optional<PartialWord> held = std::exchange(track.held_word, std::nullopt);
    if (words.empty()) {
      if (held) words.push_back(std::move(*held));
      return words;
    }
    if (held) {
      PartialWord& next = words.front();
      const bool separate = !tracker_.continue_held_word || (!next.text.empty() && next.text.front() == ' ') ||
                            saturating_sub(next.start_ms, held->end_ms) > kHeldWordMaxPauseMs ||
                            (ends_sentence(held->text) && begins_upper_case(next.text));
      if (separate) {
        words.insert(words.begin(), std::move(*held));
      } else {
        next.text = held->text + next.text;
        next.start_ms = held->start_ms;
        next.speaker_index = held->speaker_index ? held->speaker_index : next.speaker_index;
        next.channel = held->channel;
      }
    }
    track.held_word = std::move(words.back());
    words.pop_back();
    if (track.held_word->text.size() > kMaxChannelTextBytes) {
      words.push_back(std::move(*track.held_word));
      track.held_word.reset();
    }
    return words;
  }

  std::vector<FinalizedWord> final_update(ChannelTrack& track, std::vector<PartialWord> assembled, WordState state) {
    auto words = filter_words(std::move(assembled), track.final_end_ms, track.flushed_through_ms);
    if (words.empty()) return {};
    const std::int64_t first_start = words.front().start_ms;
    const std::int64_t last_end = words.back().end_ms;

    // The words are finalized as they are emitted, in the order emitted: the stale partials, then the
    // held word and the new words. The partials after the new words stay, in place.
    std::vector<FinalizedWord> out;
    out.reserve(track.partials.size() + words.size() + 1);
    const auto emit = [&](PartialWord&& word) { out.push_back(finalize(std::move(word), state)); };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < track.partials.size(); ++i) {
      auto& partial = track.partials[i];
      if (tracker_.promote_stale_partials && partial.end_ms <= first_start) {
        emit(std::move(partial));
      } else if (partial.start_ms > last_end) {
        if (kept != i) track.partials[kept] = std::move(partial);
        ++kept;
      }
    }
    track.partials.erase(track.partials.begin() + static_cast<std::ptrdiff_t>(kept), track.partials.end());
    track.final_end_ms = last_end;

    if (tracker_.hold_last_word) {
      for (auto& word : held_word_join(track, std::move(words))) emit(std::move(word));
    } else {
      if (track.held_word) emit(std::move(*std::exchange(track.held_word, std::nullopt)));
      for (auto& word : words) emit(std::move(word));
    }
    return out;
  }

  std::vector<FinalizedWord> interim_update(ChannelTrack& track, std::vector<PartialWord> assembled) {
    auto words = filter_words(std::move(assembled), std::max(track.final_end_ms, track.dropped_through_ms),
                              track.flushed_through_ms);
    if (words.empty()) return {};
    const std::int64_t first_start = words.front().start_ms;
    const std::int64_t last_end = words.back().end_ms;

    std::vector<PartialWord> partials;
    partials.reserve(track.partials.size() + words.size());
    for (const auto& partial : track.partials) {
      if (partial.end_ms <= first_start) partials.push_back(partial);
    }
    std::move(words.begin(), words.end(), std::back_inserter(partials));
    for (auto& partial : track.partials) {
      if (partial.start_ms >= last_end && partial.end_ms > first_start) partials.push_back(std::move(partial));
    }
    std::stable_sort(partials.begin(), partials.end(), [](const PartialWord& a, const PartialWord& b) {
      return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
    });
    track.partials = std::move(partials);

    std::vector<FinalizedWord> out;
    const bool finalize_overflow = tracker_.promote_stale_partials || tracker_.finalize_overflow_partials;
    for (std::size_t k = overflow(track); k > 0; k = overflow(track)) {
      std::vector<PartialWord> taken(std::make_move_iterator(track.partials.begin()),
                                     std::make_move_iterator(track.partials.begin() + static_cast<std::ptrdiff_t>(k)));
      track.partials.erase(track.partials.begin(), track.partials.begin() + static_cast<std::ptrdiff_t>(k));
      if (!finalize_overflow) {
        track.dropped_through_ms = std::max({track.dropped_through_ms, largest_end(taken), std::int64_t{0}});
        break;
      }
      track.final_end_ms = std::max(track.final_end_ms, largest_end(taken));
      for (auto& word : held_word_join(track, std::move(taken))) out.push_back(finalize(std::move(word), WordState::final));
    }
    return out;
  }

 private:
  // How many leading partials the channel's limits (age, count, text bytes) push out.
  static std::size_t overflow(const ChannelTrack& track) {
    const auto& partials = track.partials;
    if (partials.empty()) return 0;
    const std::int64_t too_old = saturating_sub(largest_end(partials), kPartialMaxAgeMs);
    std::size_t aged = 0;
    while (aged < partials.size() && partials[aged].end_ms <= too_old) ++aged;

    const std::size_t held = track.held_word ? 1 : 0;
    const std::size_t excess = partials.size() + held > kMaxChannelWords ? partials.size() + held - kMaxChannelWords : 0;

    std::size_t bytes = track.held_word ? track.held_word->text.size() : 0;
    for (const auto& partial : partials) bytes += partial.text.size();
    std::size_t oversize = 0;
    while (bytes > kMaxChannelTextBytes && oversize < partials.size()) bytes -= partials[oversize++].text.size();
    return std::max({aged, excess, oversize});
  }

  LiveWordTracker& tracker_;
};

void remove_job(LiveWordTracker& tracker, std::uint64_t id, std::vector<FinalizedWord>* words_out) {
  const auto found = tracker.jobs.find(id);
  if (found == tracker.jobs.end()) return;
  auto& job = found->second;
  tracker.pending_words -= std::min<std::uint64_t>(tracker.pending_words, job.words.size());
  tracker.pending_bytes -= std::min(tracker.pending_bytes, job.bytes);
  if (words_out) std::move(job.words.begin(), job.words.end(), std::back_inserter(*words_out));
  tracker.jobs.erase(found);
  std::erase(tracker.job_order, id);
}

std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Stores a copy of the hand-off words; returns the words of the jobs it pushes out.
std::vector<FinalizedWord> register_job(LiveWordTracker& tracker, std::uint64_t id,
                                        const std::vector<FinalizedWord>& words) {
  std::vector<FinalizedWord> evicted;
  remove_job(tracker, id, &evicted);
  PendingCloudJob job;
  job.words = words;
  for (auto& word : job.words) {
    word.state = WordState::final;
    job.bytes = saturating_add_u64(job.bytes, word.id.size() + word.text.size());
  }
  tracker.pending_words = saturating_add_u64(tracker.pending_words, job.words.size());
  tracker.pending_bytes = saturating_add_u64(tracker.pending_bytes, job.bytes);
  tracker.job_order.push_back(id);
  tracker.jobs.emplace(id, std::move(job));
  while ((tracker.pending_words > kMaxPendingWords || tracker.jobs.size() > kMaxPendingJobs ||
          tracker.pending_bytes > kMaxPendingBytes) &&
         !tracker.job_order.empty()) {
    remove_job(tracker, tracker.job_order.front(), &evicted);
  }
  return evicted;
}

std::vector<PartialWord> partials_listing(const LiveWordTracker& tracker) {
  std::vector<PartialWord> listing;
  for (const auto& [channel, track] : tracker.channels) {
    listing.insert(listing.end(), track.partials.begin(), track.partials.end());
    if (track.held_word) listing.push_back(*track.held_word);
  }
  return listing;
}

}  // namespace

LiveProviderProfile live_provider_profile(std::string_view provider_id) {
  if (provider_id == "sorvel") return LiveProviderProfile::Sorvel;
  if (provider_id == "apple-speech") return LiveProviderProfile::AppleSpeech;
  if (provider_id == "nari") return LiveProviderProfile::Nari;
  return LiveProviderProfile::Other;
}

bool provider_sends_whole_words(std::string_view provider_id) {
  static constexpr std::string_view kWholeWords[] = {"deepgram", "cartesia",   "xai",        "assemblyai", "gladia",
                                                     "fireworks", "smallestai", "elevenlabs", "meta"};
  return std::find(std::begin(kWholeWords), std::end(kWholeWords), provider_id) != std::end(kWholeWords);
}

RandomSource system_random_source() {
  return [] {
    std::array<std::uint8_t, 16> bytes{};
    if (!base::fill_system_random(bytes)) base::panic("the system random generator failed");
    return bytes;
  };
}

void configure_for_profile(LiveWordTracker& tracker, LiveProviderProfile profile) {
  tracker.promote_stale_partials = profile == LiveProviderProfile::Other;
  tracker.finalize_overflow_partials = profile == LiveProviderProfile::Sorvel || profile == LiveProviderProfile::Other;
  tracker.hold_last_word = profile != LiveProviderProfile::Nari;
}

std::optional<TranscriptDelta> ingest_live_response(LiveWordTracker& tracker, const StreamResponse& response) {
  const auto* results = std::get_if<TranscriptResponse>(&response);
  if (!results || results->channel.alternatives.empty()) return std::nullopt;
  const auto& alternative = results->channel.alternatives.front();
  if (alternative.words.empty() && alternative.transcript.empty()) return std::nullopt;

  const std::int32_t channel = results->channel_index.empty() ? 0 : results->channel_index.front();
  const Flags flags = flags_of(*results);
  auto words = assemble_words(alternative.words, alternative.transcript, channel);
  if (words.empty()) return std::nullopt;
  if (flags.correction && !tracker.jobs.contains(flags.job_id)) return std::nullopt;

  auto track = tracker.channels.find(channel);
  if (track == tracker.channels.end()) {
    if (tracker.channels.size() >= kMaxTrackedChannels) return std::nullopt;
    track = tracker.channels.emplace(channel, ChannelTrack{}).first;
  }

  Tracking tracking(tracker);
  if (!results->is_final) {
    auto forced = tracking.interim_update(track->second, std::move(words));
    return TranscriptDelta{std::move(forced), {}, partials_listing(tracker)};
  }

  auto finals = tracking.final_update(track->second, std::move(words),
                                      flags.handoff ? WordState::pending : WordState::final);
  std::vector<std::string> replaced;
  if (flags.correction) {
    std::vector<FinalizedWord> corrected;
    remove_job(tracker, flags.job_id, &corrected);
    if (!finals.empty()) {
      for (const auto& word : corrected) replaced.push_back(word.id);
    } else {
      merge_reemitted(finals, replaced, std::move(corrected));
    }
  }
  if (flags.handoff) merge_reemitted(finals, replaced, register_job(tracker, flags.job_id, finals));
  if (finals.empty() && replaced.empty()) return std::nullopt;
  return TranscriptDelta{std::move(finals), std::move(replaced), partials_listing(tracker)};
}

TranscriptDelta clear_partials_in_range(LiveWordTracker& tracker, std::int32_t channel, std::int64_t start_ms,
                                        std::int64_t end_ms) {
  if (const auto track = tracker.channels.find(channel); track != tracker.channels.end()) {
    std::erase_if(track->second.partials, [&](const PartialWord& word) {
      return word.end_ms > start_ms && word.start_ms < end_ms;
    });
  }
  return TranscriptDelta{{}, {}, partials_listing(tracker)};
}

TranscriptDelta flush_live_words(LiveWordTracker& tracker) {
  Tracking tracking(tracker);
  TranscriptDelta delta;
  for (auto& [channel, track] : tracker.channels) {
    std::vector<PartialWord> emitted;
    if (track.held_word) emitted.push_back(std::move(*std::exchange(track.held_word, std::nullopt)));
    if (tracker.finalize_overflow_partials) {
      std::move(track.partials.begin(), track.partials.end(), std::back_inserter(emitted));
    }
    track.partials.clear();
    if (!emitted.empty()) track.final_end_ms = std::max(track.final_end_ms, largest_end(emitted));
    track.flushed_through_ms = track.final_end_ms;
    for (auto& word : emitted) delta.new_words.push_back(tracking.finalize(std::move(word), WordState::final));
  }
  std::vector<FinalizedWord> resolved;
  while (!tracker.job_order.empty()) remove_job(tracker, tracker.job_order.front(), &resolved);
  merge_reemitted(delta.new_words, delta.replaced_ids, std::move(resolved));
  return delta;
}

}  // namespace transcript
