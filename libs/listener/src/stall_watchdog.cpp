#include "listener/stall_watchdog.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include <base/log.hpp>
#include <base/siphash.hpp>
#include <base/utf8.hpp>

namespace listener {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

double seconds_between(async::TimePoint from, async::TimePoint to) {
  if (to <= from) return 0;
  return std::chrono::duration<double>(to - from).count();
}

bool is_blank(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

template <class I>
void append_le(std::string& out, I value) {
  for (std::size_t i = 0; i < sizeof(I); ++i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff));
}

// `bytes` is scratch space, kept by the caller so that a response's check allocates nothing.
std::optional<std::uint64_t> partial_signature(const std::vector<transcript::PartialWord>& partials, std::string& bytes) {
  bytes.clear();
  bool any = false;
  for (const auto& word : partials) {
    if (is_blank(word.text)) continue;
    any = true;
    append_le(bytes, static_cast<std::uint64_t>(word.text.size()));
    bytes += word.text;
    append_le(bytes, word.start_ms);
    append_le(bytes, word.end_ms);
    append_le(bytes, word.channel);
  }
  if (!any) return std::nullopt;
  return base::siphash(bytes, 0, 0, 1, 3);
}

}  // namespace

std::uint64_t active_sample_count(std::span<const std::uint8_t> pcm) {
  const std::size_t samples = pcm.size() / 2;
  if (samples == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    const double scaled = value / 32768.0;
    sum += scaled * scaled;
  }
  return sum / static_cast<double>(samples) >= kActiveMeanSquare ? samples : 0;
}

std::uint64_t active_sample_count(std::span<const std::uint8_t> mic, std::span<const std::uint8_t> speaker) {
  return std::max(active_sample_count(mic), active_sample_count(speaker));
}

StallWatchdog StallWatchdog::for_adapter(std::string_view adapter_name, async::TimePoint started) {
  StallWatchdog watchdog;
  watchdog.on_ = adapter_name != "sorvel" && adapter_name != "apple-speech";
  watchdog.last_progress_at_ = started;
  watchdog.last_response_at_ = started;
  return watchdog;
}

std::optional<StallReason> StallWatchdog::check(async::TimePoint now, std::uint64_t active) {
  if (!on_) return std::nullopt;
  active_samples_ = saturating_add(active_samples_, active);
  unfinalized_samples_ = saturating_add(unfinalized_samples_, active);
  const bool no_progress =
      active_samples_ >= kStallActiveSamples &&
      now > last_progress_at_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now - last_progress_at_) >= kStallNoProgress;
  if (!no_progress && unfinalized_samples_ < kUnfinalizedSampleCap) return std::nullopt;
  const StallReason reason = no_progress ? StallReason::NoProgress : StallReason::UnfinalizedCap;
  base::log::warn(kListenerLogTarget, "listen_stream_stalled_during_audio",
                  {{"message", "listen_stream_stalled_during_audio"},
                   {"reason", reason == StallReason::NoProgress ? "NoProgress" : "UnfinalizedCap"},
                   {"active_audio_secs", static_cast<double>(active_samples_) / 16000.0},
                   {"unfinalized_audio_secs", static_cast<double>(unfinalized_samples_) / 16000.0},
                   {"secs_since_progress", seconds_between(last_progress_at_, now)},
                   {"secs_since_response", seconds_between(last_response_at_, now)}});
  return reason;
}

void StallWatchdog::touch_response(async::TimePoint now) {
  if (on_) last_response_at_ = now;
}

void StallWatchdog::record_progress(const transcript::TranscriptDelta& delta, async::TimePoint now) {
  if (!on_) return;
  const bool finalized =
      std::any_of(delta.new_words.begin(), delta.new_words.end(), [](const auto& w) { return !is_blank(w.text); });
  auto signature = partial_signature(delta.partials, signature_bytes_);
  if (finalized) {
    last_progress_at_ = now;
    active_samples_ = 0;
    unfinalized_samples_ = 0;
  } else if (signature && signature != partial_signature_) {
    last_progress_at_ = now;
    active_samples_ = 0;
  }
  partial_signature_ = signature;
}

}  // namespace listener
