#pragma once
// The session audio sink: the recorder's file writer. It encodes every frame once, into one MP3
// stream, whose frames go to the session recording "audio.mp3" (only when the session keeps its
// audio) and to rolling recovery chunks of 60 s in "audio-recovery" (always). A chunk is a run of the
// stream's frames that begins up to 2 s before the chunk's new audio (the lead-in the previous chunk
// holds too); when its first frame reads from the bit reservoir of the frames before, those go first
// as silent carriers, so every chunk decodes on its own from its first frame. A chunk takes the
// stream's frames until they hold all of its new audio (a few frames after the 60 s, as the encoder
// lags its input), is written as ".part", flushed to disk on a sync thread and only then renamed to
// its finished ".mp3" name. Audio is 16 kHz, channel 1 the microphone, channel 2 the system audio.
// Blocking; one thread owns a sink.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <async/core.hpp>
#include <mp3/buffered_file.hpp>
#include <mp3/encoder.hpp>
#include <mp3/frames.hpp>

#include "listener-core/recorder/chunks.hpp"

namespace listener_core {

inline constexpr std::uint32_t kSinkSampleRate = 16000;
inline constexpr std::uint64_t kChunkFrames = 960000;       // 60 s
inline constexpr std::uint64_t kPrerollFrames = 32000;      // 2 s
inline constexpr std::uint64_t kStorageLimitBytes = 268435456;  // 256 MiB
inline constexpr std::string_view kLowDiskText = "Low disk space: audio saving paused to leave room for your transcript";
inline constexpr std::string_view kRecoveryFullText =
    "Audio recovery storage is full; unresolved audio has been preserved";

struct MountedVolume {
  std::filesystem::path mount_path;
  std::uint64_t free_bytes = 0;
};
using VolumeLister = std::function<std::vector<MountedVolume>()>;

// The mounts of /proc/self/mountinfo with statvfs's f_bavail x f_frsize (unreadable mounts left out).
// A sink given this lister (the default) finds the session's volume once and asks only that volume's
// free space at each check, until the mount table changes or the session folder is another one.
std::vector<MountedVolume> system_volumes();

// Fails with the low-disk text when the session's volume has less than 256 MiB free, or with the
// recovery-full text when "audio-recovery" holds 256 MiB or more.
std::expected<void, ChunkError> check_audio_storage(const std::filesystem::path& session_dir,
                                                    const VolumeLister& volumes = system_volumes);

// One MP3 output that receives whole frames: an 8 KiB-buffered file.
class Mp3FrameWriter {
 public:
  // Creates the file when missing; `append` keeps existing bytes (up to the last whole frame),
  // otherwise the file is truncated.
  static std::expected<Mp3FrameWriter, ChunkError> open(const std::filesystem::path& path, bool append);

  std::expected<void, ChunkError> write(std::span<const std::uint8_t> frame);
  // Hands the buffered bytes to the operating system (no disk sync).
  std::expected<void, ChunkError> flush();
  // Flushes and gives back the open file. When that fails (or an earlier write did) the file is
  // closed and cut back to its last whole frame.
  std::expected<mp3::BufferedFile, ChunkError> finish() &&;

 private:
  Mp3FrameWriter(mp3::BufferedFile file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  mp3::BufferedFile file_;
  std::filesystem::path path_;
  std::optional<ChunkError> failed_;  // a write that did not reach the file
};

// The sink's one encoder (16 kHz stereo at 128 kbit/s) and its output cut into frames, with the
// most recent frames kept for the next chunk's lead-in.
class SessionEncoder {
 public:
  static std::expected<SessionEncoder, ChunkError> create();

  // Encodes one frame of audio (the shorter block padded with zeros); the MP3 frames that come out
  // are then taken with next_frame().
  std::expected<void, ChunkError> encode(std::span<const float> channel1, std::span<const float> channel2);
  // Ends the stream after the last input: what the encoder still holds is encoded, up to the frame
  // that holds the last input sample; nothing when nothing was encoded.
  std::expected<void, ChunkError> flush();
  // The next MP3 frame in stream order, valid until the next call of any member; it is kept for
  // the lead-in.
  std::optional<std::span<const std::uint8_t>> next_frame();

  std::uint64_t samples_in() const { return samples_in_; }
  std::uint64_t frames_out() const { return frames_out_; }
  // How many frames of the stream hold every input sample before `sample`.
  std::uint64_t frames_holding(std::uint64_t sample) const;
  // The frame a chunk whose audio starts at input sample `sample` begins with: the one whose decoded
  // audio starts nearest to it (within half a frame) when `held_before` (the samples just before are
  // in an earlier chunk), otherwise the one that holds it. For sample 0 the frames before hold only
  // the stream's leading tag frame and delays.
  std::uint64_t frame_starting_near(std::uint64_t sample, bool held_before) const;
  // The kept frames from `from_frame` on, preceded by silent carriers of the frames before it when
  // it reads from their reservoir bytes, and with `run_in` by one of the frame just before it in any
  // case. The views are valid until the next call of any member.
  const std::vector<std::span<const std::uint8_t>>& lead_in(std::uint64_t from_frame, bool run_in);

 private:
  explicit SessionEncoder(mp3::Mp3Encoder encoder);
  std::span<const std::uint8_t> kept(std::uint64_t index) const;

  mp3::Mp3Encoder encoder_;
  mp3::FrameSplitter splitter_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::vector<std::uint8_t>> recent_;  // a ring of the last frames, slot = index % size
  std::uint64_t frame_samples_ = 576;
  std::uint64_t stream_delay_ = 0;  // input sample s decodes at output sample s + stream_delay_
  std::uint64_t samples_in_ = 0;
  std::uint64_t frames_out_ = 0;
  bool encoded_any_ = false;
  std::optional<std::uint64_t> last_frame_;  // after the flush: the frame count the stream ends with
  std::vector<std::vector<std::uint8_t>> carriers_;
  std::vector<std::span<const std::uint8_t>> lead_in_;
};

struct SinkOptions {
  VolumeLister volumes = system_volumes;
  // Measures leftover ".part" chunks of an interrupted capture at prepare.
  AudioLengthDecoder decode;
};

class SessionAudioSink {
 public:
  SessionAudioSink(SessionAudioSink&&) noexcept;
  SessionAudioSink& operator=(SessionAudioSink&&) noexcept;
  ~SessionAudioSink();  // joins a running sync thread

  // An unreadable earlier recording was set aside during prepare.
  bool preserved() const { return preserved_; }

 private:
  SessionAudioSink() = default;
  friend std::expected<SessionAudioSink, ChunkError> session_audio_prepare(const std::filesystem::path&, std::uint64_t,
                                                                           std::uint64_t, bool, SinkOptions);
  friend std::expected<void, ChunkError> recovery_chunk_append(SessionAudioSink&, std::span<const float>,
                                                               std::span<const float>);
  friend std::expected<void, ChunkError> recovery_chunk_rotate(SessionAudioSink&, bool);
  friend void recovery_chunk_start_earlier(SessionAudioSink&, std::uint64_t);
  friend std::expected<void, ChunkError> session_audio_close(SessionAudioSink);

  class StorageWatch;  // the storage check on the system's mounts
  struct SyncThread {
    std::thread thread;
    std::shared_ptr<std::optional<std::expected<void, ChunkError>>> outcome;
  };
  // A rotated chunk that still takes the stream's frames until `frames_until`.
  struct ClosingChunk {
    Mp3FrameWriter writer;
    std::filesystem::path from, to;
    std::uint64_t frames_until = 0;
  };
  std::expected<void, ChunkError> open_chunk();
  std::expected<void, ChunkError> write_chunk_lead_in();
  std::expected<void, ChunkError> write_frame(std::span<const std::uint8_t> frame);
  std::expected<void, ChunkError> finish_closing_chunk(bool in_background);
  std::expected<void, ChunkError> check_storage(const VolumeLister& volumes);
  std::expected<void, ChunkError> join_sync_thread();

  std::filesystem::path recovery_dir_;
  std::optional<SessionEncoder> encoder_;
  std::vector<std::uint64_t> preroll_blocks_;  // the lead-in's block lengths, oldest first
  std::optional<Mp3FrameWriter> current_chunk_;
  std::optional<std::uint64_t> chunk_first_frame_;  // the open chunk's first frame, not out yet
  bool chunk_has_lead_in_ = false;
  std::optional<ClosingChunk> closing_chunk_;
  std::optional<Mp3FrameWriter> session_mp3_;
  async::TimePoint last_flush_{};
  async::TimePoint last_storage_check_{};
  std::uint64_t capture_started_at_ = 0;
  std::uint64_t chunk_start_ms_ = 0;
  std::uint64_t chunk_samples_ = 0;
  std::uint64_t chunk_audio_start_ms_ = 0;
  std::uint64_t preroll_samples_ = 0;
  std::optional<SyncThread> sync_thread_;
  bool preserved_ = false;
  VolumeLister volumes_;
  std::unique_ptr<StorageWatch> storage_watch_;  // with the system's lister
};

// Creates the session folder, purges audio marked for deletion (when this capture keeps audio),
// finishes leftover chunks, checks the storage, marks or consolidates the earlier recording, and opens
// "audio.mp3" for appending when the session keeps its audio.
std::expected<SessionAudioSink, ChunkError> session_audio_prepare(const std::filesystem::path& session_dir,
                                                                  std::uint64_t capture_started_at_ms,
                                                                  std::uint64_t start_ms, bool retain_audio,
                                                                  SinkOptions options = {});

// One frame: channel 1 (microphone) and channel 2 (system audio).
std::expected<void, ChunkError> recovery_chunk_append(SessionAudioSink& sink, std::span<const float> channel1,
                                                      std::span<const float> channel2);

// Before the first frame: the first frames are `ms` older than the recorder's start (they waited for
// it), so the first chunk starts that much earlier (not before the capture's start).
void recovery_chunk_start_earlier(SessionAudioSink& sink, std::uint64_t ms);

// Finishes the open chunk; its disk sync and rename run on the sync thread when `in_background`.
std::expected<void, ChunkError> recovery_chunk_rotate(SessionAudioSink& sink, bool in_background);

// Finishes the last chunk and "audio.mp3" and flushes both to disk; every step runs, the first error
// is given.
std::expected<void, ChunkError> session_audio_close(SessionAudioSink sink);

}  // namespace listener_core
