#pragma once
// Transcription of a recording with the on-device Sorvel engine: the recording decoded once into
// 16 kHz channel files, an identical second channel dropped, a channel diarized when the speaker count
// asks for it, each channel cut into chunks (fixed 29.5 s pieces, or speech-aware ones for the
// multilingual models) that the engine transcribes one by one. The engine exists only on macOS on Apple
// Silicon; elsewhere its bridge refuses every chunk and the run fails unless no chunk reached it.
// Blocking; progress and cancellation through the run's reporter.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <audio-chunking/session.hpp>
#include <transcribe-sorvel/engine.hpp>
#include <vaviroru2-core/progress.hpp>

namespace vaviroru2_core {

enum class ChunkStrategy { fixed, speech_aware };
ChunkStrategy chunk_strategy(transcribe_sorvel::SorvelModel model);

inline constexpr std::uint64_t kFixedChunkSamples = 472'000;       // 29.5 s
inline constexpr std::uint64_t kLongestDiarizedSamples = 9'600'000;  // 600 s
inline constexpr double kMinimumMicRms = 0.0008;

// The speech-aware chunker's settings.
audio_chunking::SpeechChunkingConfig sorvel_speech_chunking_config();

struct OnDeviceEngines {
  transcribe_sorvel::SorvelEngine* sorvel = &transcribe_sorvel::platform_sorvel_engine();
  audio_chunking::VadModelFactory vad = audio_chunking::silero_vad_new;
};

// One result per transcribed channel, in channel order (a failed channel is a 0.05 s placeholder
// unless every channel failed), or the run's error text. A reporter without a sink reports nothing and
// is never cancelled. `language` is only logged.
std::expected<std::vector<transcribe_sorvel::SorvelChannelResult>, std::string> sorvel_transcribe_file(
    transcribe_sorvel::SorvelModel model, const std::filesystem::path& path, const std::optional<std::string>& language,
    std::optional<std::uint32_t> speaker_count, ProgressReporter& context, const OnDeviceEngines& engines = {});

}  // namespace vaviroru2_core
