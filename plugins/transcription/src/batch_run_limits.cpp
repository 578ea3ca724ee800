#include "transcription-plugin/batch_run_limits.hpp"

#include <vaviroru2-core/upload_limits.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace transcription_plugin {

namespace {

using std::chrono::seconds;
namespace events = tessarin_interface::batch_stream_event;

constexpr std::uint64_t kEstimateBytesPerSecond = 1000;
// Lengths past a week are taken as a week: the limits stay representable, and no run is that long.
constexpr std::uint64_t kLongestCountedSeconds = 7 * 24 * 3600;

std::size_t segment_text_bytes(const tessarin_interface::StreamResponse& response) {
  const auto* piece = std::get_if<tessarin_interface::TranscriptResponse>(&response);
  if (!piece) return 0;
  std::size_t bytes = 0;
  for (const auto& alternative : piece->channel.alternatives) {
    bytes += alternative.transcript.size();
    for (const auto& word : alternative.words) bytes += word.word.size() + word.punctuated_word.value_or("").size();
  }
  return bytes;
}

std::string counted(std::int64_t n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

}  // namespace

BatchRunLimits batch_run_limits(const std::optional<audio_utils::Duration>& length) {
  BatchRunLimits limits;
  if (!length) return limits;
  // Whole seconds, a started one counted: a 0.4 s recording gets the limits of a 1 s one.
  const std::uint64_t whole = length->seconds + (length->nanoseconds > 0 ? 1 : 0);
  const std::uint64_t counted_seconds = std::min(whole, kLongestCountedSeconds);
  limits.deadline += 4 * seconds(counted_seconds);
  limits.max_text_bytes += static_cast<std::size_t>(counted_seconds) * 1024;
  return limits;
}

std::optional<audio_utils::Duration> batch_recording_length(const std::filesystem::path& path) {
  if (auto stated = vaviroru2_core::audio_file_duration(path)) return stated;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return audio_utils::Duration{size / kEstimateBytesPerSecond, 0};
}

std::string batch_deadline_error(async::Duration deadline) {
  // Whole minutes (seconds below two minutes) that had passed when the run was stopped.
  const auto whole_seconds = std::chrono::floor<seconds>(deadline).count();
  const auto limit = whole_seconds >= 120 ? counted(whole_seconds / 60, "minute")
                                          : counted(std::max<std::int64_t>(whole_seconds, 1), "second");
  return "Transcription did not finish within " + limit +
         ", the time allowed for a recording of this length, and was stopped.";
}

std::string batch_text_limit_error(std::size_t max_text_bytes) {
  const auto kib = static_cast<std::int64_t>((max_text_bytes + 1023) / 1024);
  return "The transcription provider sent more text than a recording of this length can hold (over " +
         std::to_string(kib) + " KiB), so the transcription was stopped.";
}

bool TranscriptTextBudget::add(const tessarin_interface::BatchStreamEvent& event) {
  if (const auto* progress = std::get_if<events::Progress>(&event)) {
    const std::size_t whole = progress->partial_text ? progress->partial_text->size() : 0;
    return whole <= max_bytes_;
  }
  if (const auto* segment = std::get_if<events::Segment>(&event)) {
    const std::size_t added = segment_text_bytes(segment->response);
    segment_bytes_ = added > max_bytes_ - std::min(segment_bytes_, max_bytes_) ? max_bytes_ + 1 : segment_bytes_ + added;
    return segment_bytes_ <= max_bytes_;
  }
  return true;
}

}  // namespace transcription_plugin
