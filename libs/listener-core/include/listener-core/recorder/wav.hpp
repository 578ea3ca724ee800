#pragma once
// Earlier recordings of a session folder: folding "audio.mp3", "audio.ogg" and "audio.wav" left by an
// earlier run into one appendable "audio.wav", and turning that WAV into "audio.mp3" (keeping the WAV
// when encoding fails). Also the file decoder that measures leftover recovery chunks. Blocking.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <audio-utils/wav.hpp>

#include "listener-core/recorder/chunks.hpp"

namespace listener_core {

struct WavWriterSet {
  std::filesystem::path path;  // "audio.wav"
  std::optional<audio_utils::WavWriter> main;
  std::optional<audio_utils::WavWriter> mic_track;      // debug mode only
  std::optional<audio_utils::WavWriter> speaker_track;  // debug mode only
  bool preserved = false;  // an earlier recording was set aside as "recovery-<uuid>.wav"
};

// LISTENER_DEBUG is on when set, not empty, and neither "0" nor "false".
bool listener_debug_enabled(const char* value);

// Brings the folder's audio into "audio.wav", opened for appending. An "audio.wav" found beside an
// "audio.ogg" is moved aside as "recovery-<uuid>.wav" first (and counts as preserved), so the Ogg
// conversion never overwrites it.
std::expected<WavWriterSet, ChunkError> recorder_open_writers(const std::filesystem::path& session_dir);

// Writes the final header and closes the writer; flushes `path` to disk when given.
std::expected<void, ChunkError> finish_wav_writer(std::optional<audio_utils::WavWriter> writer,
                                                  const std::optional<std::filesystem::path>& path);

// Finishes the writers and converts "audio.wav" to "audio.mp3"; when the conversion fails the WAV
// stays (ERROR "Encoding to mp3 failed, keeping WAV: ...") and this still succeeds.
std::expected<void, ChunkError> finalize_wav_to_mp3(WavWriterSet writers);

// Decodes a whole compressed file with the audio utilities' decoder.
std::expected<DecodedLength, std::string> decode_audio_length(const std::filesystem::path& path);

}  // namespace listener_core
