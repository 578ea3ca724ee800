#pragma once
// Recovery chunks in a session's "audio-recovery" folder: their names, the listing the front end
// reads, acknowledgement, and finishing the ".part" chunks an interrupted capture left behind.
//
//   being written  <capture_started_at>-<start_ms>-<audio_start_ms>.part
//   finished       <capture_started_at>-<start_ms>-<end_ms>-<audio_start_ms>.mp3
#include <json/schema.hpp>
#include <storage/beneath.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listener_core {

inline constexpr std::string_view kChunksTarget = "listener_core::actors::recorder::chunks";
inline constexpr std::string_view kRecoveryDirName = "audio-recovery";
inline constexpr std::size_t kMaxListedChunks = 128;

struct PartChunkName {
  std::uint64_t capture_started_at = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t audio_start_ms = 0;
  friend bool operator==(const PartChunkName&, const PartChunkName&) = default;
};

struct RecoveryAudioChunk {
  std::string id;
  std::string path;
  std::uint64_t capture_started_at = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t audio_start_ms = 0;
  std::uint64_t end_ms = 0;
  friend bool operator==(const RecoveryAudioChunk&, const RecoveryAudioChunk&) = default;
};
constexpr auto json_schema(json::tag<RecoveryAudioChunk>) {
  return json::record<RecoveryAudioChunk>(
      "RecoveryAudioChunk", json::field("id", &RecoveryAudioChunk::id), json::field("path", &RecoveryAudioChunk::path),
      json::field("capture_started_at", &RecoveryAudioChunk::capture_started_at),
      json::field("start_ms", &RecoveryAudioChunk::start_ms),
      json::field("audio_start_ms", &RecoveryAudioChunk::audio_start_ms), json::field("end_ms", &RecoveryAudioChunk::end_ms));
}

// {"id","path","capture_started_at","start_ms","audio_start_ms","end_ms"} in that order; a list is an array.
std::string recovery_chunks_json(const std::vector<RecoveryAudioChunk>& chunks);

std::string part_chunk_name(const PartChunkName& name);
std::string finished_chunk_name(std::uint64_t capture_started_at, std::uint64_t start_ms, std::uint64_t end_ms,
                                std::uint64_t audio_start_ms);
std::optional<PartChunkName> parse_part_chunk_name(std::string_view file_name);
// The record for a finished chunk's file name (path left empty); none for any other name.
std::optional<RecoveryAudioChunk> parse_finished_chunk_name(std::string_view file_name);

// A file-system failure or one of this module's own errors, with its display text.
struct ChunkError {
  std::string message;
  std::string to_string() const { return message; }
};

// The finished chunks of an opened session directory (lifecycle.hpp, open_session_dir), oldest
// (capture_started_at, start_ms) first, at most 128. "audio-recovery" is opened without following a
// symlink, and a chunk name that is a symlink is not listed.
std::expected<std::vector<RecoveryAudioChunk>, ChunkError> list_recovery_chunks(const storage::DirHandle& session_dir);

// The chunk ids acknowledge_recovery_chunk takes: ending with ".mp3", only digits, '-', '.', 'm', 'p'.
inline constexpr std::string_view kInvalidRecoveryChunk = "Invalid recovery chunk";
bool is_recovery_chunk_id(std::string_view chunk_id);

// Deletes one finished chunk of an opened session directory (the name itself, never a link's target).
// The id must end with ".mp3" and hold only digits, '-', '.', 'm' and 'p' ("Invalid recovery chunk"
// otherwise); a chunk that is already gone counts as acknowledged.
std::expected<void, ChunkError> acknowledge_recovery_chunk(const storage::DirHandle& session_dir,
                                                           std::string_view chunk_id);

// What a decoder tells of a compressed audio file: samples of all channels together.
struct DecodedLength {
  std::uint64_t samples = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};
// Decodes a whole file; the error text says why it cannot be read.
using AudioLengthDecoder = std::function<std::expected<DecodedLength, std::string>(const std::filesystem::path&)>;

// Gives every readable leftover ".part" chunk its finished name, with end_ms from its decoded length.
std::expected<void, ChunkError> finalize_leftover_chunks(const std::filesystem::path& session_dir,
                                                         const AudioLengthDecoder& decode);

}  // namespace listener_core
