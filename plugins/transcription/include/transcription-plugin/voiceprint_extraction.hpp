#pragma once
// Candidate extraction: a finished transcript's speakers cut from the session's recording into
// voiceprint candidates (vector secret first, then the row; 45 days to live), the user's own voice
// confirmed at once when the session's microphone was isolated, then matching. A transcript is
// extracted once; later calls only match again. Calls for one transcript run one after another.
#include "transcription-plugin/voiceprint_matching.hpp"
#include "transcription-plugin/voiceprint_spans.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace transcription_plugin {

inline constexpr std::chrono::seconds kVoiceprintCandidateLifetime{3'888'000};  // 45 days
inline constexpr std::string_view kAudioOutsideSession = "audio path is outside the session folder";

struct ExtractionEnvironment {
  // <vault>/sessions: the recording must be a regular file inside <sessions>/<session id>.
  std::filesystem::path sessions_dir;
  std::function<std::optional<bool>(const std::string& session_id)> mic_isolation;
  OpenSpanEmbedder open_embedder = embedded_span_embedder();
};

struct ExtractionRequest {
  std::string session_id;
  std::string transcript_id;
  std::string audio_path;
};

// The count of candidates stored (0 when skipped), or the error of a step before the per-span loop.
async::Task<std::expected<std::uint32_t, std::string>> run_voiceprint_extraction(const VoiceprintContext& context,
                                                                                 const ExtractionEnvironment& environment,
                                                                                 ExtractionRequest request);

// Whether an existing `audio_path` is a regular file inside the session's own folder (symlinks
// followed); the folder itself must not be a link.
bool audio_path_in_session_folder(const std::filesystem::path& sessions_dir, const std::string& session_id,
                                  const std::filesystem::path& audio_path);

// "direct_mic", "system_audio" or "mixed_capture" by channel.
std::string candidate_capture_domain(std::int64_t channel);

}  // namespace transcription_plugin
