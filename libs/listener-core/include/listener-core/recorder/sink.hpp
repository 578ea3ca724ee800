#pragma once
// The session audio sink: the recorder's file writer. It appends every frame to the session recording
// "audio.mp3" (only when the session keeps its audio) and to rolling recovery chunks of 60 s in
// "audio-recovery" (always), each chunk an MP3 file of its own that begins with up to 2 s of the
// previous chunk's end. A chunk is written as ".part", flushed to disk on a sync thread and only then
// renamed to its finished ".mp3" name. Audio is 16 kHz, channel 1 the microphone, channel 2 the
// system audio. Blocking; one thread owns a sink.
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

// One MP3 output: an 8 KiB-buffered file and a 16 kHz stereo encoder at 128 kbit/s.
class Mp3StreamWriter {
 public:
  // Creates the file when missing; `append` keeps existing bytes (up to the last whole frame),
  // otherwise the file is truncated.
  static std::expected<Mp3StreamWriter, ChunkError> open(const std::filesystem::path& path, bool append);

  // The shorter block is padded with zeros; nothing happens for two empty blocks.
  std::expected<void, ChunkError> encode(std::span<const float> channel1, std::span<const float> channel2);
  // Hands the buffered bytes to the operating system (no disk sync).
  std::expected<void, ChunkError> flush();
  // Writes the encoder's last frames and flushes; gives back the open file. When that fails the file
  // is closed and cut back to its last whole frame.
  std::expected<mp3::BufferedFile, ChunkError> finish() &&;

 private:
  Mp3StreamWriter(mp3::BufferedFile file, mp3::Mp3Encoder encoder, std::filesystem::path path)
      : file_(std::move(file)), encoder_(std::move(encoder)), path_(std::move(path)) {}
  std::expected<void, ChunkError> write_scratch();
  mp3::BufferedFile file_;
  mp3::Mp3Encoder encoder_;
  std::filesystem::path path_;
  std::vector<std::uint8_t> scratch_;
  std::optional<ChunkError> failed_;  // a write that did not reach the file
  bool encoded_any_ = false;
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

  struct Block {
    std::vector<float> channel1;
    std::vector<float> channel2;
  };
  class StorageWatch;  // the storage check on the system's mounts
  struct SyncThread {
    std::thread thread;
    std::shared_ptr<std::optional<std::expected<void, ChunkError>>> outcome;
  };
  std::expected<void, ChunkError> open_chunk();
  std::expected<void, ChunkError> check_storage(const VolumeLister& volumes);
  std::expected<void, ChunkError> join_sync_thread();

  std::filesystem::path recovery_dir_;
  std::vector<Block> preroll_;  // oldest first; blocks leave from the front (a few dozen, moved, not allocated)
  Block spare_block_;  // the storage of the last block that left the lead-in, for the next one
  std::optional<Mp3StreamWriter> current_chunk_;
  std::optional<Mp3StreamWriter> session_mp3_;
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
