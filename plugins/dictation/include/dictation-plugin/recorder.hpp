#pragma once
// The voice recorder: one dictation at a time from a microphone into a WAV file in the temporary
// directory ("corvane-dictation-XXXXXX.wav", created exclusively with mode 0600), with the level on the
// updates channel ten times a second and the blocks offered to the live preview. The recording runs in
// a task of its own; it ends on stop or cancel, 300 s after its file was opened, or when the
// microphone's stream ends, and waits in the slot until its owner stops or cancels it.
//
// Start reserves the slot under the lock, opens the microphone on the blocking pool (it may block while
// the device starts) and then fills the slot, or frees it on failure. No lock is held across a wait.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>

#include <async/cancel.hpp>
#include <async/task.hpp>
#include <audio-actual/capture_stream.hpp>
#include <listener-core/session/types.hpp>

#include "dictation-plugin/errors.hpp"
#include "dictation-plugin/preview.hpp"
#include "dictation-plugin/preview_session.hpp"
#include "dictation-plugin/records.hpp"

namespace dictation {

inline constexpr std::size_t kDictationBlockSize = 1600;
inline constexpr std::chrono::seconds kRecordingLimit{300};

// The level of one block: 8 × RMS, clamped to 0..1.
double block_level(std::span<const float> block);
// Samples at 16 kHz as whole milliseconds, saturating.
std::uint64_t duration_ms_for(std::uint64_t samples);

class Recorder {
 public:
  // `preview_session` runs a live preview (the provider session by default; none: a configuration is
  // ignored); `temp_dir` is where the files go (empty: the system's temporary directory, $TMPDIR or /tmp).
  explicit Recorder(PreviewSession preview_session = connect_dictation_preview, std::filesystem::path temp_dir = {});

  // `updates` null: no level and no preview.
  async::Task<std::expected<void, DictationError>> start(std::shared_ptr<listener_core::AudioProvider> audio,
                                                         std::optional<std::string> device, std::string owner,
                                                         std::optional<PreviewConfig> preview, UpdateSender updates);
  async::Task<std::expected<RecordedAudio, DictationError>> stop(std::string owner);
  // Nothing active resolves too; the file of a finished task is deleted.
  async::Task<std::expected<void, DictationError>> cancel(std::string owner);
  // Deletes a file that stop returned, once.
  std::expected<void, DictationError> discard(const std::string& file_path);

 private:
  struct ActiveRecording {
    std::string owner;
    async::CancelToken stop_token;
    std::shared_ptr<std::atomic<bool>> finish_flag;
    async::JoinHandle<std::expected<RecordedAudio, DictationError>> task;
  };
  // A start that has checked the slot and is opening the microphone.
  struct Reserved {
    std::string owner;
  };
  using Slot = std::variant<std::monostate, Reserved, ActiveRecording>;

  std::expected<std::optional<ActiveRecording>, DictationError> take_active_recording(const std::string& owner);
  void free_reservation();
  std::filesystem::path temp_dir() const;

  PreviewSession preview_session_;
  std::filesystem::path temp_dir_;
  std::mutex active_mutex_;
  Slot active_;  // guarded by active_mutex_
  std::mutex finished_mutex_;
  std::set<std::filesystem::path> finished_;  // guarded by finished_mutex_
};

}  // namespace dictation
