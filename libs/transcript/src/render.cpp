#include "transcript/render.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "transcript/arithmetic.hpp"
#include "transcript/live_segments.hpp"

namespace transcript {
namespace {

std::int64_t time_base_of(const std::vector<RenderTranscriptInput>& transcripts) {
  std::optional<std::int64_t> base;
  for (const auto& transcript : transcripts) {
    if (transcript.started_at) base = std::min(base.value_or(*transcript.started_at), *transcript.started_at);
  }
  return base.value_or(0);
}

bool has_text(const std::optional<std::string>& id) { return id && !id->empty(); }

// The distinct participant ids, with the self id when present.
std::set<std::string_view> people_of(const RenderTranscriptRequest& request, bool skip_empty) {
  std::set<std::string_view> people;
  for (const auto& id : request.participant_human_ids) {
    if (!skip_empty || !id.empty()) people.insert(id);
  }
  if (request.self_human_id && (!skip_empty || !request.self_human_id->empty())) {
    people.insert(*request.self_human_id);
  }
  return people;
}

std::vector<IdentityAssignment> assignments_of(const RenderTranscriptInput& transcript,
                                               const RenderTranscriptRequest& request) {
  std::vector<IdentityAssignment> assignments = transcript.assignments;
  if (request.speaker_context || !has_text(request.self_human_id)) return assignments;
  const std::string& self = *request.self_human_id;
  assignments.push_back({self, ChannelScope{ChannelProfile::DirectMic}});
  const std::string* remote = nullptr;
  std::size_t others = 0;
  for (const auto& id : request.participant_human_ids) {
    if (id.empty() || id == self) continue;
    remote = &id;
    ++others;
  }
  if (others == 1) assignments.push_back({*remote, ChannelScope{ChannelProfile::RemoteParty}});
  return assignments;
}

SegmentOptions options_of(const RenderTranscriptInput& transcript, const RenderTranscriptRequest& request) {
  SegmentOptions options;
  if (!request.speaker_context) {
    options.short_segment_max_words = 3;
    options.short_segment_max_ms = 1500;
    options.single_speaker_channels = std::vector<ChannelProfile>{ChannelProfile::DirectMic};
    if (people_of(request, true).size() == 2) {
      options.single_speaker_channels->push_back(ChannelProfile::RemoteParty);
    }
    return options;
  }
  options.short_segment_max_words = 0;
  options.short_segment_max_ms = 0;
  options.single_speaker_channels.emplace();
  for (const auto& assignment : transcript.assignments) {
    if (const auto* scope = std::get_if<ChannelScope>(&assignment.scope)) {
      options.single_speaker_channels->push_back(scope->channel);
    }
  }
  return options;
}

std::vector<CollectedSegment> collect_all(const RenderTranscriptRequest& request, std::int64_t base) {
  std::vector<CollectedSegment> all;
  for (const auto& transcript : request.transcripts) {
    const std::int64_t offset = transcript.started_at ? saturating_sub(*transcript.started_at, base) : 0;
    std::vector<FinalizedWord> words;
    words.reserve(transcript.words.size());
    for (const auto& word : transcript.words) {
      words.push_back(FinalizedWord{word.id, word.text, saturating_add(word.start_ms, offset),
                                    saturating_add(word.end_ms, offset), word.channel, WordState::final,
                                    word.speaker_index});
    }
    const auto assignments = assignments_of(transcript, request);
    auto segments = collect_segments(words, {}, assignments, options_of(transcript, request));
    std::move(segments.begin(), segments.end(), std::back_inserter(all));
  }
  std::stable_sort(all.begin(), all.end(), [](const CollectedSegment& a, const CollectedSegment& b) {
    if (a.words.empty() || b.words.empty()) return !a.words.empty() && b.words.empty();
    return a.words.front().start_ms < b.words.front().start_ms;
  });
  return all;
}

std::string name_or_id(const std::vector<RenderTranscriptHuman>& humans, const std::string& human_id) {
  const auto found = std::find_if(humans.begin(), humans.end(),
                                  [&](const auto& human) { return human.human_id == human_id; });
  return found != humans.end() ? found->name : human_id;
}

std::vector<RenderedTranscriptSegment> render_preview(RenderTranscriptRequest& request, std::int64_t base) {
  auto segments = std::move(*request.preview);
  for (auto& segment : segments) {
    if (segment.key.speaker_human_id) {
      segment.speaker_label = name_or_id(request.humans, *segment.key.speaker_human_id);
    }
  }
  if (!request.speaker_context) return segments;
  return apply_speaker_context(std::move(segments), *request.speaker_context, base, request.self_human_id,
                               request.humans);
}

}  // namespace

std::uint64_t unknown_speaker_number(UnknownSpeakerNumbering& numbering, const SegmentKey& key) {
  auto lookup = std::tuple(key.channel, key.speaker_index, key.speaker_human_id);
  const auto known = numbering.numbers.find(lookup);
  if (known != numbering.numbers.end()) return known->second;
  std::uint64_t number = numbering.next;
  if (numbering.limit && number > *numbering.limit) number = *numbering.limit;
  numbering.numbers.emplace(std::move(lookup), number);
  ++numbering.next;
  return number;
}

std::string speaker_label_for_key(const SpeakerLabelContext& context, UnknownSpeakerNumbering& numbering,
                                  const SegmentKey& key) {
  if (key.speaker_human_id) {
    const auto name = context.names.find(*key.speaker_human_id);
    return name != context.names.end() ? name->second : *key.speaker_human_id;
  }
  if (key.channel == ChannelProfile::DirectMic && context.self_human_id) {
    const auto name = context.names.find(*context.self_human_id);
    return name != context.names.end() ? name->second : "You";
  }
  return "Speaker " + std::to_string(unknown_speaker_number(numbering, key));
}

std::vector<RenderedTranscriptSegment> render_transcript(RenderTranscriptRequest request) {
  const std::int64_t base = time_base_of(request.transcripts);
  if (request.preview) return render_preview(request, base);

  auto collected = collect_all(request, base);

  // The self id is given at construction, not assigned: GCC 12 took the empty optional's string for read.
  SpeakerLabelContext labels{.self_human_id = request.speaker_context ? std::nullopt : request.self_human_id};
  for (const auto& human : request.humans) labels.names.insert_or_assign(human.human_id, human.name);
  UnknownSpeakerNumbering numbering;
  if (!request.speaker_context) {
    const std::size_t people = people_of(request, false).size();
    if (people >= 2) numbering.limit = people;
  }
  for (const auto& segment : collected) {
    if (segment.key.speaker_human_id) continue;
    if (segment.key.channel == ChannelProfile::DirectMic && labels.self_human_id) continue;
    unknown_speaker_number(numbering, segment.key);
  }

  std::vector<RenderedTranscriptSegment> rendered;
  rendered.reserve(collected.size());
  for (auto& segment : collected) {
    auto built = build_live_segment(std::move(segment));
    if (!built) continue;
    RenderedTranscriptSegment out;
    out.speaker_label = speaker_label_for_key(labels, numbering, built->key);
    out.id = std::move(built->id);
    out.key = std::move(built->key);
    out.start_ms = built->start_ms;
    out.end_ms = built->end_ms;
    out.text = std::move(built->text);
    out.words = std::move(built->words);
    rendered.push_back(std::move(out));
  }
  if (!request.speaker_context) return rendered;
  return apply_speaker_context(std::move(rendered), *request.speaker_context, base, request.self_human_id,
                               request.humans);
}

}  // namespace transcript
