#include "tessarin-client/adapter/openai/realtime_state.hpp"

#include <algorithm>

#include "tessarin-client/text_words.hpp"

namespace tessarin_client::openai {
namespace {

std::uint64_t min_span_ms(std::string_view text) {
  return std::max<std::uint64_t>(unicode_word_count(text), 1);
}

std::size_t held_bytes(const PendingItem& item) {
  return item.partial_text.size() + (item.completed_text ? item.completed_text->size() : 0);
}

}  // namespace

PendingItem* OpenAIRealtimeState::find(std::string_view id) {
  auto it = items_.find(std::string(id));
  return it == items_.end() ? nullptr : &it->second;
}

std::expected<void, LimitReason> OpenAIRealtimeState::register_item(std::string_view id) {
  if (find(id)) return {};
  if (id.size() > kMaxItemIdBytes) return std::unexpected("item ID exceeded 1 KiB");
  if (items_.size() >= kMaxPendingItems) {
    return std::unexpected("more than 64 transcription items remained pending");
  }
  queue_.emplace_back(id);
  items_.emplace(std::string(id), PendingItem{});
  return {};
}

std::expected<void, LimitReason> OpenAIRealtimeState::speech_started(std::string_view id, std::uint64_t start_ms) {
  auto registered = register_item(id);
  if (registered) find(id)->audio_start_ms = start_ms;
  return registered;
}

std::expected<void, LimitReason> OpenAIRealtimeState::speech_stopped(std::string_view id, std::uint64_t end_ms) {
  auto registered = register_item(id);
  if (registered) find(id)->audio_end_ms = end_ms;
  return registered;
}

std::expected<void, LimitReason> OpenAIRealtimeState::timeout_triggered(std::string_view id, std::uint64_t start_ms,
                                                                        std::uint64_t end_ms) {
  auto registered = register_item(id);
  if (registered) {
    auto* item = find(id);
    item->audio_start_ms = start_ms;
    item->audio_end_ms = end_ms;
  }
  return registered;
}

std::expected<InterimText, LimitReason> OpenAIRealtimeState::delta(std::string_view id, std::string_view text) {
  if (auto registered = register_item(id); !registered) return std::unexpected(std::move(registered.error()));
  auto& item = *find(id);
  if (item.partial_text.size() + text.size() > kMaxItemTextBytes) {
    return std::unexpected("one transcription item exceeded 64 KiB");
  }
  if (retained_ + text.size() > kMaxRetainedTextBytes) {
    return std::unexpected("retained transcription text exceeded 512 KiB");
  }
  item.partial_text.append(text);
  retained_ += text.size();
  const std::uint64_t start = item.audio_start_ms.value_or(cursor_ms_);
  const std::uint64_t end = item.audio_end_ms.value_or(start + min_span_ms(item.partial_text));
  return InterimText{item.partial_text, start, end};
}

std::expected<std::vector<ReadyItem>, LimitReason> OpenAIRealtimeState::completed(std::string_view id,
                                                                                  std::string transcript) {
  if (auto registered = register_item(id); !registered) return std::unexpected(std::move(registered.error()));
  if (transcript.size() > kMaxItemTextBytes) {
    return std::unexpected("one completed transcription item exceeded 64 KiB");
  }
  auto& item = *find(id);
  const std::size_t others = retained_ - held_bytes(item);
  if (others + transcript.size() > kMaxRetainedTextBytes) {
    return std::unexpected("retained transcription text exceeded 512 KiB");
  }
  retained_ = others + transcript.size();
  item.partial_text.clear();
  item.completed_text = std::move(transcript);

  const auto& front = items_.at(queue_.front());
  if (!front.completed_text) {
    const auto waiting = std::count_if(queue_.begin(), queue_.end(), [&](const std::string& queued) {
      const auto it = items_.find(queued);
      return it != items_.end() && it->second.completed_text;
    });
    if (static_cast<std::size_t>(waiting) >= kMaxBlockedCompletedItems) {
      return std::unexpected("16 completed items were blocked behind an unfinished item");
    }
  }
  return drain_ready_items();
}

std::vector<ReadyItem> OpenAIRealtimeState::failed(std::string_view id) {
  if (auto it = items_.find(std::string(id)); it != items_.end()) {
    retained_ -= held_bytes(it->second);
    items_.erase(it);
  }
  std::erase_if(queue_, [&](const std::string& queued) { return queued == id; });
  return drain_ready_items();
}

ReadyItem OpenAIRealtimeState::release(const PendingItem& item, std::string text) {
  const std::uint64_t minimum = min_span_ms(text);
  const std::uint64_t j = item.audio_start_ms.value_or(cursor_ms_);
  const std::uint64_t e = item.audio_end_ms.value_or(j + minimum);
  const std::uint64_t start = std::max(j, cursor_ms_);
  const std::uint64_t end = std::max(start + (e >= j ? e - j : 0), start + minimum);
  cursor_ms_ = end;
  return ReadyItem{std::move(text), start, end};
}

std::vector<ReadyItem> OpenAIRealtimeState::drain_ready_items() {
  std::vector<ReadyItem> ready;
  while (!queue_.empty() && !items_.empty()) {
    auto it = items_.find(queue_.front());
    if (it == items_.end() || !it->second.completed_text) break;
    PendingItem item = std::move(it->second);
    items_.erase(it);
    queue_.pop_front();
    retained_ -= held_bytes(item);
    std::string text = std::move(*item.completed_text);
    ready.push_back(release(item, std::move(text)));
  }
  return ready;
}

LimitFlush OpenAIRealtimeState::flush_for_limit(LimitReason reason) {
  LimitFlush flush{{}, std::move(reason)};
  while (!queue_.empty()) {
    const std::string id = std::move(queue_.front());
    queue_.pop_front();
    auto it = items_.find(id);
    if (it == items_.end()) continue;
    PendingItem item = std::move(it->second);
    items_.erase(it);
    if (item.completed_text) {
      std::string text = std::move(*item.completed_text);
      flush.items.push_back(release(item, std::move(text)));
    } else if (!is_blank(item.partial_text)) {
      std::string text = std::move(item.partial_text);
      flush.items.push_back(release(item, std::move(text)));
    }
  }
  items_.clear();
  retained_ = 0;
  return flush;
}

}  // namespace tessarin_client::openai
