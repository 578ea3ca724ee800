#include "transcript/speaker_context.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "transcript/arithmetic.hpp"
#include "unicode.hpp"

namespace transcript {
namespace {

constexpr std::size_t kNoInterval = static_cast<std::size_t>(-1);

// The interval a word belongs to: the only one that contains its absolute span.
std::size_t interval_of(const SegmentWord& word, const SpeakerContext& context, std::int64_t base) {
  const std::int64_t start = saturating_add(word.start_ms, base);
  const std::int64_t end = saturating_add(word.end_ms, base);
  std::size_t found = kNoInterval;
  for (std::size_t i = 0; i < context.intervals.size(); ++i) {
    const auto& interval = context.intervals[i];
    if (interval.start_ms < interval.end_ms && interval.start_ms <= start && end <= interval.end_ms) {
      if (found != kNoInterval) return kNoInterval;
      found = i;
    }
  }
  return found;
}

std::string join_trimmed(const std::vector<SegmentWord>& words) {
  std::string text;
  for (const auto& word : words) text += word.text;
  return std::string(unicode::trim(text));
}

class Labeller {
 public:
  Labeller(const SpeakerContext& context, const std::optional<std::string>& self_human_id,
           const std::vector<RenderTranscriptHuman>& humans,
           std::vector<std::size_t> mic_speaker_counts)
      : context_(context), self_(self_human_id), mic_speaker_counts_(std::move(mic_speaker_counts)) {
    if (!self_ || unicode::trim(*self_).empty()) {
      self_.reset();
      return;
    }
    self_name_ = "You";
    for (const auto& human : humans) {
      if (human.human_id != *self_) continue;
      const auto name = unicode::trim(human.name);
      if (!name.empty()) self_name_ = std::string(name);
      break;
    }
  }

  std::optional<ProvisionalSpeakerLabel> label(ChannelProfile channel, std::size_t index) const {
    if (!self_) return std::nullopt;
    const auto& interval = context_.intervals[index];
    const bool in_call = interval.active_call || interval.calendar_call;
    switch (channel) {
      case ChannelProfile::DirectMic:
        if (interval.shared_microphone) return std::nullopt;
        if (interval.mic_isolated.value_or(false)) {
          return ProvisionalSpeakerLabel{self_name_, self_, SpeakerResolutionReason::personal_microphone};
        }
        if (in_call && mic_speaker_counts_[index] < 2) {
          return ProvisionalSpeakerLabel{self_name_, self_,
                                         SpeakerResolutionReason::virtual_meeting_microphone};
        }
        return std::nullopt;
      case ChannelProfile::RemoteParty:
        return in_call ? remote_label(interval) : std::nullopt;
      case ChannelProfile::MixedCapture:
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::optional<ProvisionalSpeakerLabel> remote_label(const SpeakerContextInterval& interval) const {
    std::set<std::string_view> others;
    for (const auto& participant : interval.participants) {
      if (!participant.human_id.empty() && participant.human_id != *self_) others.insert(participant.human_id);
    }
    if (others.size() == 1) {
      const auto& only = *others.begin();
      const auto participant = std::find_if(interval.participants.begin(), interval.participants.end(),
                                            [&](const auto& p) { return p.human_id == only; });
      const auto name = unicode::trim(participant->name);
      if (name.empty()) return std::nullopt;
      return ProvisionalSpeakerLabel{std::string(name), participant->human_id,
                                     SpeakerResolutionReason::sole_remote_participant};
    }
    if (others.empty()) {
      auto name = other_person_of_title(interval.title, interval.self_names);
      if (!name) return std::nullopt;
      return ProvisionalSpeakerLabel{std::move(*name), std::nullopt,
                                     SpeakerResolutionReason::one_on_one_title};
    }
    return std::nullopt;
  }

  const SpeakerContext& context_;
  std::optional<std::string> self_;
  std::string self_name_;
  std::vector<std::size_t> mic_speaker_counts_;
};

std::vector<std::size_t> mic_speaker_counts(const std::vector<RenderedTranscriptSegment>& segments,
                                            const SpeakerContext& context, std::int64_t base) {
  std::vector<std::set<std::optional<std::int32_t>>> speakers(context.intervals.size());
  for (const auto& segment : segments) {
    if (segment.key.channel != ChannelProfile::DirectMic) continue;
    for (const auto& word : segment.words) {
      const std::size_t index = interval_of(word, context, base);
      if (index != kNoInterval) speakers[index].insert(segment.key.speaker_index);
    }
  }
  std::vector<std::size_t> counts;
  counts.reserve(speakers.size());
  for (const auto& set : speakers) counts.push_back(set.size());
  return counts;
}

void cut(RenderedTranscriptSegment segment, const SpeakerContext& context, std::int64_t base,
         const Labeller& labeller, std::vector<RenderedTranscriptSegment>& out) {
  struct Run {
    std::size_t interval;
    std::vector<SegmentWord> words;
  };
  std::vector<Run> runs;
  for (auto& word : segment.words) {
    const std::size_t interval = interval_of(word, context, base);
    if (runs.empty() || runs.back().interval != interval) runs.push_back(Run{interval, {}});
    runs.back().words.push_back(std::move(word));
  }
  for (auto& run : runs) {
    RenderedTranscriptSegment piece;
    piece.id = runs.size() == 1 ? segment.id
                                : segment.id + ":" + std::to_string(run.words.front().start_ms);
    piece.key = segment.key;
    piece.text = join_trimmed(run.words);
    piece.start_ms = run.words.front().start_ms;
    piece.end_ms = run.words.back().end_ms;
    if (run.interval != kNoInterval) piece.provisional_speaker = labeller.label(segment.key.channel, run.interval);
    piece.speaker_label = piece.provisional_speaker ? piece.provisional_speaker->name : segment.speaker_label;
    piece.words = std::move(run.words);
    out.push_back(std::move(piece));
  }
}

// Title analysis helpers.

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = unicode::first(text.substr(i));
    if (unicode::is_white_space(c.value)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

template <class Predicate>
std::optional<std::size_t> count_if_all(std::string_view text, Predicate predicate) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto c = unicode::first(text.substr(i));
    if (!predicate(c.value)) return std::nullopt;
    i += c.length;
  }
  return count;
}

bool is_hangul_name(std::string_view word) {
  const auto count = count_if_all(word, [](char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; });
  return count && *count >= 2 && *count <= 4;
}

bool is_name_part(std::string_view part) {
  const auto count = count_if_all(part, [](char32_t c) {
    return c == ' ' || c == '\'' || c == '-' || c == '.' || unicode::is_alphabetic(c);
  });
  return count && *count >= 1 && *count <= 60;
}

bool is_bracket(char32_t c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == 0x3010 || c == 0x3011;
}

}  // namespace

std::optional<std::string> other_person_of_title(std::string_view title,
                                                 const std::vector<std::string>& self_names) {
  std::string_view stripped = unicode::trim(title);
  while (!stripped.empty() && is_bracket(unicode::first(stripped).value)) {
    stripped.remove_prefix(unicode::first(stripped).length);
  }
  while (!stripped.empty() && is_bracket(unicode::last(stripped).value)) {
    stripped.remove_suffix(unicode::last(stripped).length);
  }
  std::string text(stripped);
  for (const std::string_view separator :
       {"&", "+", "/", "|", "\u00B7", "\u00D7", "\u2194", "\u3001", "\U0001F91D"}) {
    replace_all(text, separator, " x ");
  }
  for (const std::string_view pair : {"<->", "<>", "][", "] [", ")(", ") ("}) replace_all(text, pair, " x ");

  std::vector<std::string> parts;
  if (text.find(" x ") != std::string::npos || text.find(" X ") != std::string::npos) {
    for (const auto& lower_split : split(text, " x ")) {
      for (const auto& part : split(lower_split, " X ")) parts.emplace_back(unicode::trim(part));
    }
  } else {
    const auto words = split_white_space(text);
    if (words.size() != 2 || !is_hangul_name(words[0]) || !is_hangul_name(words[1])) return std::nullopt;
    parts = {std::string(words[0]), std::string(words[1])};
  }
  if (parts.size() != 2 || !is_name_part(parts[0]) || !is_name_part(parts[1])) return std::nullopt;

  const auto is_self = [&](const std::string& part) {
    const std::string lowered = unicode::to_lower(part);
    return std::any_of(self_names.begin(), self_names.end(), [&](const std::string& name) {
      const auto trimmed = unicode::trim(name);
      return !trimmed.empty() && unicode::to_lower(trimmed) == lowered;
    });
  };
  const bool first_is_self = is_self(parts[0]);
  const bool second_is_self = is_self(parts[1]);
  if (first_is_self == second_is_self) return std::nullopt;
  return first_is_self ? parts[1] : parts[0];
}

std::vector<RenderedTranscriptSegment> apply_speaker_context(
    std::vector<RenderedTranscriptSegment> segments, const SpeakerContext& context,
    std::int64_t time_base_ms, const std::optional<std::string>& self_human_id,
    const std::vector<RenderTranscriptHuman>& humans) {
  const Labeller labeller(context, self_human_id, humans,
                          mic_speaker_counts(segments, context, time_base_ms));
  std::vector<RenderedTranscriptSegment> out;
  out.reserve(segments.size());
  for (auto& segment : segments) {
    if (segment.key.speaker_human_id) {
      segment.provisional_speaker.reset();
      out.push_back(std::move(segment));
    } else {
      cut(std::move(segment), context, time_base_ms, labeller, out);
    }
  }

  std::map<std::pair<ChannelProfile, std::optional<std::int32_t>>, std::size_t> numbers;
  for (auto& segment : out) {
    if (segment.key.speaker_human_id || segment.provisional_speaker) continue;
    const auto [entry, added] =
        numbers.try_emplace({segment.key.channel, segment.key.speaker_index}, numbers.size() + 1);
    segment.speaker_label = "Speaker " + std::to_string(entry->second);
  }
  return out;
}

}  // namespace transcript
