#include "vaviroru2-core/upload_limits.hpp"

#include <base/log.hpp>
#include <mp3/segment.hpp>
#include <storage/atomic_write.hpp>
#include <tessarin-client/language_support.hpp>

#include <algorithm>
#include <system_error>

namespace vaviroru2_core {

using tessarin_client::AdapterKind;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kUploadLogTarget = "vaviroru2_core::batch::upload";
constexpr std::string_view kPrepareFailed = "Brevanto couldn't prepare this recording for transcription.";

UploadLimits limits(std::uint64_t max_bytes, std::uint64_t seconds) { return {max_bytes, {seconds, 0}}; }

bool longer(const audio_utils::Duration& a, const audio_utils::Duration& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

BatchRunError split_failed(std::string provider, std::string_view text) {
  return BatchRunError::with_message(BatchRunError::Kind::DirectRequestFailed, std::move(provider), std::string(text));
}

}  // namespace

std::optional<UploadLimits> upload_limits(AdapterKind kind, const std::optional<std::string>& model) {
  switch (kind) {
    case AdapterKind::wisprflow: return limits(kNoByteLimit, 350);
    case AdapterKind::openai: {
      const bool diarize = model && *model != "auto" && *model != "cloud" &&
                           tessarin_client::openai_transcribe_model_kind(*model) ==
                               tessarin_client::OpenAiTranscriptionModelKind::gpt_4o_transcribe_diarize;
      return limits(25 * kMiB, diarize ? 1390 : 1500);
    }
    case AdapterKind::openrouter: return limits(25 * kMiB, 600);
    case AdapterKind::siliconflow: return limits(50 * kMiB, 3000);
    case AdapterKind::zai: return limits(25 * kMiB, 25);
    case AdapterKind::meta: return limits(kNoByteLimit, 590);
    case AdapterKind::google_generative_ai: return limits(20 * kMiB, 900);
    case AdapterKind::groq:
    case AdapterKind::together:
    case AdapterKind::xai: return limits(25 * kMiB, 1500);
    case AdapterKind::smallestai: return limits(250 * kMiB, 600);
    default: return std::nullopt;
  }
}

std::optional<audio_utils::Duration> audio_file_duration(const std::filesystem::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return std::nullopt;
  return decoder->total_duration();
}

std::optional<audio_utils::Duration> plan_upload_split(const std::filesystem::path& path,
                                                       const std::optional<audio_utils::Duration>& duration,
                                                       const std::optional<UploadLimits>& limits) {
  if (!limits) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  if (size > limits->max_bytes) return limits->max_duration;
  if (duration && longer(*duration, limits->max_duration)) return limits->max_duration;
  return std::nullopt;
}

async::Duration batch_request_timeout(const std::optional<audio_utils::Duration>& duration) {
  using std::chrono::seconds;
  constexpr async::Duration kShortest = seconds(900);
  constexpr async::Duration kLongest = seconds(21600);
  if (!duration) return kShortest;
  // Anything past six hours is clamped, so larger values need not be represented.
  if (duration->seconds >= 21600) return kLongest;
  const async::Duration length = seconds(duration->seconds) + std::chrono::nanoseconds(duration->nanoseconds);
  return std::clamp(2 * length + seconds(300), kShortest, kLongest);
}

BatchTempDir& BatchTempDir::operator=(BatchTempDir&& other) noexcept {
  if (this != &other) {
    BatchTempDir gone(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

BatchTempDir::~BatchTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::expected<BatchTempDir, std::string> create_batch_temp_dir(const std::filesystem::path& audio_path) {
  const auto parent = audio_path.parent_path();
  const auto where = parent.filename() == "audio-recovery" ? parent : std::filesystem::temp_directory_path();
  auto created = storage::create_temp_dir(where);
  if (!created) return std::unexpected(created.error().to_string());
  return BatchTempDir(std::move(*created));
}

async::Task<std::expected<SplitUpload, BatchRunError>> split_batch_upload(std::filesystem::path audio_path,
                                                                          audio_utils::Duration segment_length,
                                                                          std::string provider) {
  auto dir = create_batch_temp_dir(audio_path);
  if (!dir) {
    base::log::error(kUploadLogTarget, "batch_audio_segment_temp_dir_failed", {{"error.type", "temp_dir_create_failed"}});
    co_return std::unexpected(split_failed(std::move(provider), kPrepareFailed));
  }
  // The job gets only the path: abandoning the split removes the directory at once, and a job still
  // writing then fails by itself; its result is discarded.
  auto job = async::spawn_blocking([source = audio_path, folder = dir->path(), segment_length] {
    return mp3::split_into_mp3_segments(source, folder, segment_length);
  });
  auto joined = co_await job.join();
  if (!joined) {
    base::log::error(kUploadLogTarget, "batch_audio_segment_task_failed", {{"error.type", "local_task_join_failed"}});
    co_return std::unexpected(split_failed(std::move(provider), kPrepareFailed));
  }
  if (!*joined) {
    base::log::error(kUploadLogTarget, "batch_audio_segment_failed", {{"error.type", "audio_encode_failed"}});
    co_return std::unexpected(
        split_failed(std::move(provider), "Brevanto couldn't split this recording for transcription."));
  }
  if ((*joined)->empty()) {
    co_return std::unexpected(split_failed(std::move(provider), "This recording has no audio to transcribe."));
  }
  base::log::info(kUploadLogTarget, "batch audio split for provider upload limits",
                  {{"segments", (*joined)->size()}, {"segment_seconds", segment_length.seconds}});
  co_return SplitUpload{std::move(**joined), std::move(*dir)};
}

}  // namespace vaviroru2_core
