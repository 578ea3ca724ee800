#include "vaviroru2-core/accumulator.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <cmath>

namespace vaviroru2_core {

using namespace tessarin_interface;
namespace events = tessarin_interface::batch_stream_event;

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_white_space(text)); }

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out.push_back(' ');
    out += text;
  }
  return out;
}

BatchWord to_batch_word(const StreamWord& word, std::int32_t channel) {
  BatchWord out;
  out.word = word.word;
  out.start = word.start;
  out.end = word.end;
  out.confidence = word.confidence;
  out.channel = channel;
  if (word.speaker && *word.speaker >= 0) out.speaker = static_cast<std::uint64_t>(*word.speaker);
  out.punctuated_word = word.punctuated_word;
  return out;
}

bool same_word(const BatchWord& a, const BatchWord& b) {
  return a.start == b.start && a.end == b.end && a.word == b.word && a.punctuated_word == b.punctuated_word;
}

}  // namespace

void StreamAccumulator::push(const BatchStreamEvent& event) {
  if (const auto* terminal = std::get_if<events::Terminal>(&event)) {
    known_duration_ = terminal->duration;
    channel_count_ = terminal->channels;
  } else if (const auto* result = std::get_if<events::Result>(&event)) {
    final_response_ = result->response;
  } else if (const auto* segment = std::get_if<events::Segment>(&event)) {
    if (const auto* piece = std::get_if<TranscriptResponse>(&segment->response)) push_segment(*piece);
  }
}

void StreamAccumulator::push_segment(const TranscriptResponse& piece) {
  latest_end_ = std::max(latest_end_, std::max(piece.start + piece.duration, 0.0));
  const std::int32_t index = piece.channel_index.empty() ? 0 : piece.channel_index.front();
  if (piece.channel.alternatives.empty()) return;
  const auto& alternative = piece.channel.alternatives.front();
  auto& channel = channels_[index];
  std::vector<BatchWord> words;
  words.reserve(alternative.words.size());
  for (const auto& word : alternative.words) words.push_back(to_batch_word(word, index));

  bool replaced = false;
  if (piece.start <= 0 && piece.from_finalize) {
    const double new_end = words.empty() ? 0 : words.back().end;
    const double old_end = channel.words.empty() ? 0 : channel.words.back().end;
    if (new_end >= old_end) {
      channel.words = std::move(words);
      replaced = true;
    }
  }
  if (!replaced) {
    for (auto& word : words) {
      const bool known = std::any_of(channel.words.begin(), channel.words.end(),
                                     [&](const BatchWord& held) { return same_word(held, word); });
      if (!known) channel.words.push_back(std::move(word));
    }
  }
  auto text = trimmed(alternative.transcript);
  if (!text.empty()) {
    if (piece.from_finalize) {
      channel.final_text = std::move(text);
    } else if (channel.texts.empty() || channel.texts.back() != text) {
      channel.texts.push_back(std::move(text));
    }
  }
  if (std::isfinite(alternative.confidence)) {
    channel.confidence_sum += alternative.confidence;
    ++channel.confidence_count;
  }
}

BatchRunOutput StreamAccumulator::finish(std::string run) && {
  if (final_response_) return {std::move(run), std::move(*final_response_), BatchRunMode::streamed};
  std::uint32_t count = 1;
  if (channel_count_) {
    count = *channel_count_;
  } else if (!channels_.empty()) {
    count = static_cast<std::uint32_t>(std::max(channels_.rbegin()->first, 0)) + 1;
  }
  BatchResponse response;
  for (std::uint32_t i = 0; i < count; ++i) {
    BatchAlternatives alternative;
    if (auto found = channels_.find(static_cast<std::int32_t>(i)); found != channels_.end()) {
      auto& channel = found->second;
      alternative.transcript = channel.final_text ? *channel.final_text : joined(channel.texts);
      alternative.words = std::move(channel.words);
      alternative.confidence =
          channel.confidence_count == 0 ? 0 : channel.confidence_sum / static_cast<double>(channel.confidence_count);
    }
    response.results.channels.push_back(BatchChannel{{std::move(alternative)}});
  }
  response.metadata = nlohmann::json{{"duration", known_duration_ ? *known_duration_ : latest_end_}};
  return {std::move(run), std::move(response), BatchRunMode::streamed};
}

void SegmentCombiner::add_segment_result(const BatchResponse& response, double offset) {
  has_result_ = true;
  if (!metadata_) metadata_ = response.metadata;
  if (response.results.channels.empty() || response.results.channels.front().alternatives.empty()) return;
  const auto& alternative = response.results.channels.front().alternatives.front();
  if (auto text = trimmed(alternative.transcript); !text.empty()) texts_.push_back(std::move(text));
  for (auto word : alternative.words) {
    word.start += offset;
    word.end += offset;
    words_.push_back(std::move(word));
  }
}

void SegmentCombiner::add_terminal(const events::Terminal& terminal) {
  terminal_seen_ = true;
  terminal_duration_ += terminal.duration;
  terminal_channels_ = terminal.channels;
}

std::string SegmentCombiner::combined_partial_text(const std::optional<std::string>& partial) const {
  const auto current = trimmed(partial.value_or(""));
  if (current.empty()) return joined(texts_);
  if (texts_.empty()) return current;
  return joined(texts_) + " " + current;
}

std::optional<BatchStreamEvent> SegmentCombiner::finish(std::optional<double> total_duration) && {
  if (has_result_) {
    BatchResponse response;
    response.metadata = metadata_ ? std::move(*metadata_) : nlohmann::json::object();
    if (response.metadata.is_object() && total_duration) response.metadata["duration"] = *total_duration;
    BatchAlternatives alternative;
    alternative.transcript = joined(texts_);
    alternative.words = std::move(words_);
    alternative.confidence = 1.0;
    response.results.channels.push_back(BatchChannel{{std::move(alternative)}});
    return BatchStreamEvent{events::Result{std::move(response)}};
  }
  if (terminal_seen_) {
    return BatchStreamEvent{
        events::Terminal{{}, {}, total_duration ? *total_duration : terminal_duration_, terminal_channels_}};
  }
  return std::nullopt;
}

}  // namespace vaviroru2_core
