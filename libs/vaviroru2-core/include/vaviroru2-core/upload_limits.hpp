#pragma once
// Providers that refuse large uploads: their byte and duration limits, whether a recording must be
// cut for them, the time a request may take, and the cut itself into "segment-NNNN.mp3" files in a
// temporary directory that is removed with its handle.
#include "vaviroru2-core/errors.hpp"

#include <async/core.hpp>
#include <async/task.hpp>
#include <audio-utils/decoder.hpp>
#include <mp3/segment.hpp>
#include <tessarin-client/adapter_kind.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vaviroru2_core {

inline constexpr std::uint64_t kNoByteLimit = std::numeric_limits<std::uint64_t>::max();

struct UploadLimits {
  std::uint64_t max_bytes = kNoByteLimit;
  audio_utils::Duration max_duration;
};

// None for a provider that takes any upload.
std::optional<UploadLimits> upload_limits(tessarin_client::AdapterKind kind, const std::optional<std::string>& model);

// The recording's length as its container states it; none when it states none or cannot be read.
std::optional<audio_utils::Duration> audio_file_duration(const std::filesystem::path& path);

// The segment length to cut at, or none to send the file whole: cut when the file is larger than
// the byte limit or longer than the duration limit (both strict); an unreadable size never cuts.
std::optional<audio_utils::Duration> plan_upload_split(const std::filesystem::path& path,
                                                       const std::optional<audio_utils::Duration>& duration,
                                                       const std::optional<UploadLimits>& limits);

// The cut length for segments that are all about as long, in as many segments as `length` gives:
// the duration shared evenly (in whole milliseconds, one more so that the cut into frames adds no
// segment), never longer than `length`; `length` itself when the duration is unknown or fits in it.
audio_utils::Duration even_upload_split(const audio_utils::Duration& length,
                                        const std::optional<audio_utils::Duration>& duration);

// How long one request for a recording may take: 2 × its length + 300 s within 900 s to 6 h;
// 900 s when the length is unknown.
async::Duration batch_request_timeout(const std::optional<audio_utils::Duration>& duration);

// A ".tmp" + six letters or digits directory, removed with everything in it when the handle goes.
class BatchTempDir {
 public:
  explicit BatchTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  BatchTempDir(BatchTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  BatchTempDir& operator=(BatchTempDir&& other) noexcept;
  BatchTempDir(const BatchTempDir&) = delete;
  BatchTempDir& operator=(const BatchTempDir&) = delete;
  ~BatchTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// In the recording's folder when that is named exactly "audio-recovery", else in the system's
// temporary folder.
std::expected<BatchTempDir, std::string> create_batch_temp_dir(const std::filesystem::path& audio_path);

// A segment to upload: its file and, while it is still being written, how far it has got. It
// converts to the path for openers that take only whole files.
struct SegmentFile {
  std::filesystem::path path;
  std::shared_ptr<const mp3::SegmentProgress> growing;  // none: the file is whole
  operator std::filesystem::path() const { return path; }
};

// The writers of a split that is still going on and each segment's progress; the writers still
// running are told to stop when it goes. The segments' folder is held by it and by each writer
// until that writer ends: it is removed when the last of them lets it go.
struct SegmentJobs {
  std::vector<std::shared_ptr<mp3::SegmentProgress>> progress;
  std::shared_ptr<BatchTempDir> folder;
  std::vector<async::JoinHandle<std::expected<void, mp3::Mp3Error>>> jobs;
  SegmentJobs() = default;
  SegmentJobs(const SegmentJobs&) = delete;
  SegmentJobs& operator=(const SegmentJobs&) = delete;
  ~SegmentJobs();
};

struct SplitUpload {
  std::vector<std::filesystem::path> segments;  // at least one, segment 0 first
  BatchTempDir temp_dir;                 // empty while `writing` holds the folder
  std::shared_ptr<SegmentJobs> writing;  // none when every segment is whole
  SegmentFile segment(std::size_t index) const;
};

// The user text of a split whose encoding failed.
inline constexpr std::string_view kSplitFailedText = "Brevanto couldn't split this recording for transcription.";

// Cuts the recording into mono MP3 segments of `segment_length` on the blocking pool, all of them
// side by side (see below), and gives them once all are written.
// Failures are `DirectRequestFailed` with `provider` and a user text; the temporary directory never
// outlives them.
async::Task<std::expected<SplitUpload, BatchRunError>> split_batch_upload(std::filesystem::path audio_path,
                                                                          audio_utils::Duration segment_length,
                                                                          std::string provider);

// The same cut, given as soon as the segments' writers have started: the segments are written side
// by side, and each can be uploaded while it is written (SplitUpload::segment). The writers read an
// uncompressed WAV itself, any other recording's samples decoded once into the segments' folder
// (removed when the last writer ends). A recording whose samples cannot be had so (its length
// unknown, too long for a WAV or the folder's free space, a failed decode) is split whole first.
async::Task<std::expected<SplitUpload, BatchRunError>> start_batch_upload_split(std::filesystem::path audio_path,
                                                                                audio_utils::Duration segment_length,
                                                                                std::string provider);

}  // namespace vaviroru2_core
