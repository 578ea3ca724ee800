#pragma once
// The ordering state of one OpenAI realtime connection: items in the order the service first named
// them, their deltas, speech times and completed transcripts, released strictly in that order with
// millisecond spans that never go back in time. Every bound is checked before the event's data is
// applied; a refused operation returns its reason, which the caller passes to `flush_for_limit`.
// Not locked itself: the adapter guards it with its mutex.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarin_client::openai {

inline constexpr std::size_t kMaxItemIdBytes = 1024;
inline constexpr std::size_t kMaxPendingItems = 64;
inline constexpr std::size_t kMaxItemTextBytes = 65536;
inline constexpr std::size_t kMaxRetainedTextBytes = 524288;
inline constexpr std::size_t kMaxBlockedCompletedItems = 16;

struct PendingItem {
  std::optional<std::uint64_t> audio_start_ms;
  std::optional<std::uint64_t> audio_end_ms;
  std::string partial_text;  // the deltas as they came
  std::optional<std::string> completed_text;
};

struct ReadyItem {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;  // > start_ms
  bool operator==(const ReadyItem&) const = default;
};

struct InterimText {
  std::string text;  // the item's deltas so far
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

struct LimitFlush {
  std::vector<ReadyItem> items;
  std::string reason;
};

// A refused operation's reason text.
using LimitReason = std::string;

class OpenAIRealtimeState {
 public:
  std::expected<void, LimitReason> register_item(std::string_view id);
  std::expected<void, LimitReason> speech_started(std::string_view id, std::uint64_t start_ms);
  std::expected<void, LimitReason> speech_stopped(std::string_view id, std::uint64_t end_ms);
  std::expected<void, LimitReason> timeout_triggered(std::string_view id, std::uint64_t start_ms,
                                                     std::uint64_t end_ms);
  std::expected<InterimText, LimitReason> delta(std::string_view id, std::string_view text);
  std::expected<std::vector<ReadyItem>, LimitReason> completed(std::string_view id, std::string transcript);
  // Forgets the item (it never blocks the ones behind it) and releases what is then ready.
  std::vector<ReadyItem> failed(std::string_view id);
  std::vector<ReadyItem> drain_ready_items();
  // Releases every item with text in queue order and empties the state; the cursor stays.
  LimitFlush flush_for_limit(LimitReason reason);

  std::uint64_t cursor_ms() const { return cursor_ms_; }
  std::size_t pending_count() const { return items_.size(); }
  std::size_t retained_bytes() const { return retained_; }

  std::uint32_t input_rate = 0;  // Hz of the audio the core delivers; 0 unknown

 private:
  PendingItem* find(std::string_view id);
  ReadyItem release(const PendingItem& item, std::string text);

  std::deque<std::string> queue_;
  std::unordered_map<std::string, PendingItem> items_;
  std::uint64_t cursor_ms_ = 0;
  std::size_t retained_ = 0;  // bytes of every partial and completed text held
};

}  // namespace tessarin_client::openai
