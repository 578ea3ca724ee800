#include "vaviroru2-core/upload_limits.hpp"

#include <async/runtime.hpp>
#include <base/log.hpp>
#include <mp3/segment.hpp>
#include <storage/atomic_write.hpp>
#include <tessarin-client/language_support.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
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

audio_utils::Duration even_upload_split(const audio_utils::Duration& length,
                                        const std::optional<audio_utils::Duration>& duration) {
  if (!duration) return length;
  // Anything this long is cut at `length` as it stands.
  if (duration->seconds > (std::uint64_t{1} << 40) || length.seconds > (std::uint64_t{1} << 40)) return length;
  const std::uint64_t total_ms = duration->seconds * 1000 + (duration->nanoseconds + 999'999) / 1'000'000;
  const std::uint64_t length_ms = length.seconds * 1000 + length.nanoseconds / 1'000'000;
  if (length_ms == 0 || total_ms <= length_ms) return length;
  const std::uint64_t segments = (total_ms + length_ms - 1) / length_ms;
  const std::uint64_t even_ms = (total_ms + segments - 1) / segments + 1;
  if (even_ms >= length_ms) return length;
  return {even_ms / 1000, static_cast<std::uint32_t>(even_ms % 1000 * 1'000'000)};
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

SegmentJobs::~SegmentJobs() {
  for (const auto& segment : progress) segment->abandon();
}

SegmentFile SplitUpload::segment(std::size_t index) const {
  SegmentFile file{segments.at(index), nullptr};
  if (writing && index < writing->progress.size() &&
      writing->progress[index]->now().state != mp3::SegmentProgress::State::complete) {
    file.growing = writing->progress[index];
  }
  return file;
}

namespace {

void log_split(std::size_t segments, const audio_utils::Duration& segment_length) {
  base::log::info(kUploadLogTarget, "batch audio split for provider upload limits",
                  {{"segments", segments}, {"segment_seconds", segment_length.seconds}});
}

BatchRunError encode_failure(std::string provider) {
  base::log::error(kUploadLogTarget, "batch_audio_segment_failed", {{"error.type", "audio_encode_failed"}});
  return split_failed(std::move(provider), kSplitFailedText);
}

// A segment job's outcome as the split's failure (logged); none when the job succeeded.
template <class Joined>
std::optional<BatchRunError> job_failure(const Joined& joined, const std::string& provider) {
  if (!joined) {
    base::log::error(kUploadLogTarget, "batch_audio_segment_task_failed", {{"error.type", "local_task_join_failed"}});
    return split_failed(provider, kPrepareFailed);
  }
  if (!*joined) return encode_failure(provider);
  return std::nullopt;
}

// The whole split on one worker: for recordings whose frame count is known only by decoding them.
async::Task<std::expected<SplitUpload, BatchRunError>> split_whole(std::filesystem::path audio_path, BatchTempDir dir,
                                                                   audio_utils::Duration segment_length,
                                                                   std::string provider) {
  // The job gets only the path: abandoning the split removes the directory at once, and a job still
  // writing then fails by itself; its result is discarded.
  auto job = async::spawn_blocking([source = audio_path, folder = dir.path(), segment_length] {
    return mp3::split_into_mp3_segments(source, folder, segment_length);
  });
  auto joined = co_await job.join();
  if (auto failure = job_failure(joined, provider)) co_return std::unexpected(std::move(*failure));
  if ((*joined)->empty()) {
    co_return std::unexpected(split_failed(std::move(provider), "This recording has no audio to transcribe."));
  }
  log_split((*joined)->size(), segment_length);
  co_return SplitUpload{std::move(**joined), std::move(dir)};
}

// A file removed when its last holder lets it go.
struct TemporaryFile {
  std::filesystem::path path;
  explicit TemporaryFile(std::filesystem::path file) : path(std::move(file)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

constexpr std::string_view kSegmentSamplesName = "segment-samples.wav";

// Whether the decoded samples of `source` (4 bytes a frame, see mp3::write_segment_samples) fit a WAV
// file and, with the segments beside them (64 kbit/s), the free space of `folder`. Unknown lengths do
// not.
bool segment_samples_fit(const std::filesystem::path& source, const std::filesystem::path& folder) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) return false;
  const auto duration = decoder->total_duration();
  if (!duration || duration->seconds > (std::uint64_t{1} << 32)) return false;
  const std::uint64_t seconds = duration->seconds + 2;  // the fraction and a margin
  const std::uint64_t samples_bytes = seconds * decoder->sample_rate() * 4 + 68;
  if (samples_bytes > std::numeric_limits<std::uint32_t>::max()) return false;
  std::error_code error;
  const auto space = std::filesystem::space(folder, error);
  return !error && samples_bytes + seconds * 8000 < space.available;
}

// Work in `count` pieces, the pieces after the first handed to the blocking pool of the calling
// thread's runtime (none: the caller does them all in turn).
mp3::SegmentPieces pieces_on_this_pool(std::size_t count) {
  mp3::SegmentPieces pieces{.count = std::max<std::size_t>(count, 1)};
  if (auto* runtime = async::Runtime::current()) {
    pieces.run = [runtime](std::move_only_function<void()> job) { runtime->post_blocking(std::move(job)); };
  }
  return pieces;
}

// What the segment writers read: the recording itself when its frame count is exact, else its
// samples decoded once into the segments' folder (removed once the last writer lets it go). No count
// when neither can be had: the recording is then split whole.
struct SegmentSource {
  std::filesystem::path path;
  std::optional<std::size_t> count;
  std::shared_ptr<TemporaryFile> samples;
};

std::expected<SegmentSource, mp3::Mp3Error> prepare_segment_source(const std::filesystem::path& audio_path,
                                                                   const std::filesystem::path& folder,
                                                                   const audio_utils::Duration& segment_length) {
  auto count = mp3::count_mp3_segments(audio_path, segment_length);
  if (!count) return std::unexpected(count.error());
  if (*count || !segment_samples_fit(audio_path, folder)) return SegmentSource{audio_path, *count, nullptr};
  auto samples = std::make_shared<TemporaryFile>(folder / kSegmentSamplesName);
  if (!mp3::write_segment_samples(audio_path, samples->path, pieces_on_this_pool(std::thread::hardware_concurrency()))) {
    return SegmentSource{audio_path, std::nullopt, nullptr};
  }
  auto decoded = mp3::count_mp3_segments(samples->path, segment_length);
  if (!decoded || !*decoded) return SegmentSource{audio_path, std::nullopt, nullptr};
  return SegmentSource{samples->path, *decoded, std::move(samples)};
}

}  // namespace

async::Task<std::expected<SplitUpload, BatchRunError>> start_batch_upload_split(std::filesystem::path audio_path,
                                                                                audio_utils::Duration segment_length,
                                                                                std::string provider) {
  auto dir = create_batch_temp_dir(audio_path);
  if (!dir) {
    base::log::error(kUploadLogTarget, "batch_audio_segment_temp_dir_failed", {{"error.type", "temp_dir_create_failed"}});
    co_return std::unexpected(split_failed(std::move(provider), kPrepareFailed));
  }
  // The job gets only paths: abandoning the split while it decodes removes the folder at once (its
  // result, with the decoded file, is then dropped).
  auto preparing = async::run_blocking([source = audio_path, folder = dir->path(), segment_length] {
    return prepare_segment_source(source, folder, segment_length);
  });
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(encode_failure(std::move(provider)));
  if (!prepared->count) {
    auto whole = split_whole(std::move(audio_path), std::move(*dir), segment_length, std::move(provider));
    co_return co_await std::move(whole);
  }
  const auto count = prepared->count;
  if (*count == 0) {
    co_return std::unexpected(split_failed(std::move(provider), "This recording has no audio to transcribe."));
  }
  SplitUpload split{{}, BatchTempDir(std::filesystem::path()), std::make_shared<SegmentJobs>()};
  auto folder = std::make_shared<BatchTempDir>(std::move(*dir));
  split.writing->folder = folder;
  auto progress = std::make_shared<std::vector<std::shared_ptr<mp3::SegmentProgress>>>();
  for (std::size_t index = 0; index < *count; ++index) {
    split.segments.push_back(folder->path() / mp3::segment_file_name(index));
    progress->push_back(std::make_shared<mp3::SegmentProgress>());
  }
  split.writing->progress = *progress;
  // Each writer takes the next segment not yet taken, in order, until none is left: as many writers
  // as cores but one, so that the blocking pool (two threads a core or more) keeps room for the
  // uploads that follow them. After a failure the segments left are failed without being written;
  // abandoning the split stops every writer. Each holds the folder until it ends, so that the folder
  // is removed only once nothing writes into it.
  // With fewer segments than cores, each writer has its segment encoded in pieces side by side on
  // the blocking pool, so that every core encodes.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t writers = std::min<std::size_t>(*count, cores > 1 ? cores - 1 : 1);
  const std::size_t pieces = std::max<std::size_t>(1, cores / writers);
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  for (std::size_t w = 0; w < writers; ++w) {
    split.writing->jobs.push_back(async::spawn_blocking(
        [source = prepared->path, samples = prepared->samples, folder, segment_length, progress, next, failed,
         pieces]() mutable -> std::expected<void, mp3::Mp3Error> {
          const auto in_pieces = pieces_on_this_pool(pieces);
          std::expected<void, mp3::Mp3Error> outcome;
          for (std::size_t index; (index = (*next)++) < progress->size();) {
            auto& segment = *(*progress)[index];
            if (*failed) {
              segment.finish(false);
              continue;
            }
            if (auto written = mp3::write_mp3_segment(source, folder->path(), segment_length, index, &segment, in_pieces);
                !written) {
              *failed = true;
              outcome = std::unexpected(written.error());
            }
          }
          samples.reset();
          folder.reset();
          return outcome;
        }));
  }
  log_split(split.segments.size(), segment_length);
  co_return split;
}

async::Task<std::expected<SplitUpload, BatchRunError>> split_batch_upload(std::filesystem::path audio_path,
                                                                          audio_utils::Duration segment_length,
                                                                          std::string provider) {
  auto starting = start_batch_upload_split(std::move(audio_path), segment_length, provider);
  auto split = co_await std::move(starting);
  if (!split || !split->writing) co_return split;
  // Every writer is waited for, also after a failure: none may still be writing into the folder when
  // it is removed.
  std::optional<BatchRunError> failure;
  for (auto& job : split->writing->jobs) {
    auto joined = co_await job.join();
    if (!failure) failure = job_failure(joined, provider);
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  split->temp_dir = std::move(*split->writing->folder);
  split->writing.reset();
  co_return split;
}

}  // namespace vaviroru2_core
