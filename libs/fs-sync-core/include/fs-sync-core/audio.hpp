#pragma once
// A session's audio files: finding, describing, copying, deleting and importing them.
//
// A session directory's main audio file is the first of "audio.mp3", "audio.wav", "audio.ogg" that
// exists. Deletion also removes the temporary and debug recordings, the recovery chunks
// ("audio-recovery") and the marker ".delete-audio-on-stop". All operations block on the file
// system and log nothing.
//
// The operations work on a session directory opened beneath the sessions base (vault_dir.hpp) and
// reach its entries through that descriptor: a recording that is a link is followed only to a file
// inside the sessions base; the first one leading out fails with "Path error: path_outside_base".
// The overloads taking a path open that directory as their root (a link in it is followed only to a
// file inside it); a directory that is not there has no audio.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <json/json.hpp>

#include "fs-sync-core/runtime.hpp"
#include "fs-sync-core/vault_dir.hpp"

namespace fs_sync_core {

inline constexpr std::array<std::string_view, 3> kMainAudioNames = {"audio.mp3", "audio.wav", "audio.ogg"};
// Every audio file name of a session directory, in the order the operations go through them.
inline constexpr std::array<std::string_view, 7> kAudioNames = {"audio.mp3",     "audio.wav",     "audio.ogg",
                                                                "audio.mp3.tmp", "audio.wav.tmp", "audio_mic.wav",
                                                                "audio_spk.wav"};
inline constexpr std::string_view kAudioRecoveryDir = "audio-recovery";
inline constexpr std::string_view kDeleteAudioMarker = ".delete-audio-on-stop";

struct AudioFileMetadata {
  std::string filename;
  std::string content_type;
  std::uint64_t size_bytes = 0;  // the bytes read while the digest was computed
  std::string sha256;            // 64 lower-case hexadecimal digits
  friend bool operator==(const AudioFileMetadata&, const AudioFileMetadata&) = default;
};

constexpr auto json_schema(json::tag<AudioFileMetadata>) {
  using M = AudioFileMetadata;
  return json::record<M>("AudioFileMetadata", json::field("filename", &M::filename),
                         json::field("contentType", &M::content_type), json::field("sizeBytes", &M::size_bytes),
                         json::field("sha256", &M::sha256));
}

struct AudioSourceMetadata {
  std::optional<std::string> created_at;   // "2024-03-01T12:00:00.500+00:00"; null without a birth time
  std::optional<std::string> modified_at;
  std::optional<std::uint64_t> duration_ms;  // null when the decoder reports none
  friend bool operator==(const AudioSourceMetadata&, const AudioSourceMetadata&) = default;
};

constexpr auto json_schema(json::tag<AudioSourceMetadata>) {
  using M = AudioSourceMetadata;
  return json::record<M>("AudioSourceMetadata", json::field("createdAt", &M::created_at),
                         json::field("modifiedAt", &M::modified_at), json::field("durationMs", &M::duration_ms));
}

// The other operations' failures: the operating system's error, or one of the library's own codes
// ("audio_target_exists", "audio_copy_same_path", "audio_source_filename_missing",
// "audio_file_too_large"). The text is what reaches the front end.
struct AudioIoError {
  std::string message;
  std::error_code code;
  const std::string& to_string() const { return message; }
};

// Why an import failed; the text goes out in "audioImportFailed" and as the command's failure.
struct AudioImportError {
  enum class Kind {
    Io,
    Decoder,
    AudioUtils,
    Resampler,
    UnsupportedChannelCount,  // never raised: every source with a channel is accepted
    InvalidChannelCount,
    EmptyInput,
    Mp3Encoding,
    Converter,  // never raised: no external converter runs
    SourceNotAFile,
  };
  Kind kind;
  std::string message;  // Io, Decoder, AudioUtils, Resampler: the text; Mp3Encoding, Converter: after the prefix

  std::string to_string() const;
};

// "2024-03-01T12:00:00+00:00", with 3, 6 or 9 fraction digits (the fewest that hold it) when the
// sub-second part is not zero.
std::string audio_time_text(std::int64_t seconds, std::uint32_t nanoseconds);

// The session's main recording, open for reading: its name and a path naming the open file itself.
class SessionAudioFile {
 public:
  SessionAudioFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  SessionAudioFile(SessionAudioFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}
  SessionAudioFile& operator=(SessionAudioFile&&) = delete;
  ~SessionAudioFile();
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
  std::string name_;
};

// The name of the main audio file; nothing without one. A name whose test fails (other than by
// absence) is not the recording and the next one is tried; only a link out of the sessions base fails.
std::expected<std::optional<std::string>, AudioIoError> session_audio_name(const VaultDir& session_dir);
std::optional<std::filesystem::path> find_session_audio(const std::filesystem::path& session_dir);

// The main audio file opened; nothing without one.
std::expected<std::optional<SessionAudioFile>, AudioIoError> open_session_audio(const VaultDir& session_dir);

// Whether any of the three names exists. All three are tested, and the first test that fails (other
// than by absence) fails the answer, even after a name that exists.
std::expected<bool, AudioIoError> session_audio_exists(const VaultDir& session_dir);
std::expected<bool, AudioIoError> session_audio_exists(const std::filesystem::path& session_dir);

// Name, content type, byte count and SHA-256 of the main audio file, read once in 64 KiB blocks.
std::expected<std::optional<AudioFileMetadata>, AudioIoError> session_audio_metadata(const VaultDir& session_dir);
std::expected<std::optional<AudioFileMetadata>, AudioIoError> session_audio_metadata(
    const std::filesystem::path& session_dir);

// The file's times and the duration its decoder reports. Only a regular file (links followed) is
// handed to the decoder: a FIFO or a device gets its times and a null duration instead of blocking.
std::expected<AudioSourceMetadata, AudioIoError> read_audio_source_metadata(const std::filesystem::path& path);

// Which files read_audio_source_metadata may describe, by the canonical path of the file opened.
using AudioSourceGate = std::function<bool(const std::filesystem::path& canonical)>;
inline constexpr std::string_view kAudioSourceNotAllowed = "audio_source_not_allowed";

// The same for a file the gate accepts. The path is opened without reading anything (O_PATH) and
// the gate asked about the file the descriptor holds; a missing file, one that cannot be reached
// and one the gate refuses all fail with kAudioSourceNotAllowed, so the answer tells nothing about
// files outside what the gate allows.
std::expected<AudioSourceMetadata, AudioIoError> read_audio_source_metadata(const std::filesystem::path& path,
                                                                            const AudioSourceGate& allowed);

// Copies the source session's main audio file (under its own name) into the target session (made
// when missing); false when the source has none. Both are found and opened beneath the sessions base.
std::expected<bool, AudioIoError> copy_session_audio(const std::filesystem::path& sessions_base,
                                                     std::string_view source_id, std::string_view target_id);
// The same between two session directories given by path (each its own root).
std::expected<bool, AudioIoError> copy_session_audio(const std::filesystem::path& source_session_dir,
                                                     const std::filesystem::path& target_session_dir);

// Which entries of the audio names a deletion removes: whatever stands there (a link as a link), or
// regular files only, for the capture recorder's purge, which leaves links and folders of those names.
enum class AudioEntries { any, regular_files_only };

// Removes "audio-recovery" (a link of that name as a link), the audio files and the marker; true
// when the recovery directory or a main audio file was there.
std::expected<bool, AudioIoError> delete_session_audio(const VaultDir& session_dir,
                                                       AudioEntries entries = AudioEntries::any);
std::expected<bool, AudioIoError> delete_session_audio(const std::filesystem::path& session_dir,
                                                       AudioEntries entries = AudioEntries::any);

// The import's progress throttle: a fraction passes when it is at least 0.01 above the last one that
// passed (at first 0.0) or when 100 ms have gone by since then (at first, since construction), on
// async's clock.
class ImportProgressThrottle {
 public:
  ImportProgressThrottle();
  bool take(double fraction);

 private:
  double last_fraction_ = 0.0;
  std::chrono::steady_clock::time_point last_time_;
};

// Converts `source` into the session's "audio.mp3" (through "audio.mp3.tmp"), emitting
// "audioImportStarted", progress at most every 100 ms unless the fraction grew by 0.01, then
// "audioImportCompleted" or "audioImportFailed". Only a regular file (links followed) is read:
// anything else fails with "audio_source_not_a_file". Progress times come from async's clock. The
// answer is the session directory's path joined with "audio.mp3".
std::expected<std::filesystem::path, AudioImportError> import_session_audio(const AudioImportEmitter& emit,
                                                                           std::string_view session_id,
                                                                           const VaultDir& session_dir,
                                                                           const std::filesystem::path& source);
// The same for a session directory given by path (made when missing).
std::expected<std::filesystem::path, AudioImportError> import_session_audio(const AudioImportEmitter& emit,
                                                                           std::string_view session_id,
                                                                           const std::filesystem::path& session_dir,
                                                                           const std::filesystem::path& source);

}  // namespace fs_sync_core
